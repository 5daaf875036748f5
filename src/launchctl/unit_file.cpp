#include "launchctl/unit_file.h"

#include <cstdio>

namespace tarnwick::launchctl {
namespace {

// One word in double quotes as systemd unquotes it: backslash escapes inside, specifiers
// ('%') doubled, and in command lines '$' doubled so that no variable is substituted.
std::string quoted(std::string_view word, bool command_line) {
  std::string out = "\"";
  for (const char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      case '$': out += command_line ? "$$" : "$"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

bool has_control(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A file path after "append:": taken to the end of the line, specifiers expanded.
Outcome<std::string> output_path(std::string_view key, std::string_view path) {
  if (has_control(path)) return core::fail(failure(std::string(key) + " holds a control character, which a unit file cannot carry"));
  std::string out;
  for (const char c : path) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

}  // namespace

std::string unit_name(std::string_view label) { return std::string(label) + ".service"; }

Outcome<std::string> render_unit_file(const Job& job) {
  std::string exec;
  for (const std::string& argument : job.program_arguments) {
    if (!exec.empty()) exec += ' ';
    exec += quoted(argument, true);
  }
  std::string text =
      "# Written by launchctl from the job's property list; bootout removes it.\n"
      "[Unit]\n"
      "Description=" + job.label + "\n"
      "StartLimitIntervalSec=0\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=" + exec + "\n";
  for (const auto& [name, value] : job.environment) text += "Environment=" + quoted(name + "=" + value, false) + "\n";
  if (job.stdout_path) {
    auto path = output_path("StandardOutPath", *job.stdout_path);
    if (!path) return path;
    text += "StandardOutput=append:" + *path + "\n";
  }
  if (job.stderr_path) {
    auto path = output_path("StandardErrorPath", *job.stderr_path);
    if (!path) return path;
    text += "StandardError=append:" + *path + "\n";
  }
  text += job.keep_alive ? "Restart=always\nRestartSec=10\n" : "Restart=no\n";
  if (job.run_at_load) text += "\n[Install]\nWantedBy=default.target\n";
  return text;
}

}  // namespace tarnwick::launchctl
