/*
 * Builds the text of a desktop autostart entry: `render_autostart_entry` passes each argument
 * through `desktop_exec_argument` and joins the results with spaces into the Exec line.
 */
#include "launchctl/autostart.h"

#include "launchctl/escape.h"

namespace tarnwick::launchctl {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  std::string unescaped;
  // An empty argument is quoted too, or it would vanish between the joining spaces.
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (quote) unescaped += '"';
  for (const char c : argument) {
    // Doubled because a single percent sign starts a field code in Exec.
    if (c == '%') {
      unescaped += "%%";
      continue;
    }
    // Inside the quotes these four need a backslash: `a $b` becomes `"a \$b"` here, before the
    // final escaping.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) unescaped += '\\';
    unescaped += c;
  }
  if (quote) unescaped += '"';
  // The string-value escapes are undone before the quoting rules apply, so they come last.
  return backslash_escaped(unescaped, "", false);
}

std::string render_autostart_entry(std::string_view label, const std::vector<std::string>& command) {
  std::string exec;
  for (const std::string& argument : command) {
    if (!exec.empty()) exec += ' ';
    exec += desktop_exec_argument(argument);
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(label) +
         "\n"
         "Comment=Loads the per-user job " +
         std::string(label) +
         " at log-in\n"
         "Exec=" +
         exec +
         "\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace tarnwick::launchctl
