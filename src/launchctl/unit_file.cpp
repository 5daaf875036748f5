#include "launchctl/unit_file.h"

#include <algorithm>
#include <filesystem>

#include "launchctl/escape.h"

namespace tarnwick::launchctl {
namespace {

// One word in double quotes as systemd unquotes it: backslash escapes inside, specifiers
// ('%') doubled, and in command lines '$' doubled so that no variable is substituted.
std::string quoted(std::string_view word, bool command_line) {
  return "\"" + backslash_escaped(doubled(word, command_line ? "%$" : "%"), "\"", true) + "\"";
}

bool has_control(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A file path after "append:": taken to the end of the line unquoted, specifiers expanded. A
// final backslash would join the next line to it and trailing blanks are dropped, so neither
// can be written; systemd ignores a path with a ".." component.
Outcome<std::string> output_path(std::string_view key, std::string_view path) {
  const auto refused = [&](std::string_view why) { return core::fail(failure(std::string(key) + std::string(why))); };
  if (has_control(path)) return refused(" holds a control character, which a unit file cannot carry");
  if (path.ends_with('\\') || path.ends_with(' ')) {
    return refused(" ends with a backslash or a blank, which a unit file cannot carry");
  }
  for (const auto& part : std::filesystem::path(path)) {
    if (part == "..") return refused(" holds a \"..\" component, which systemd refuses");
  }
  return doubled(path, "%");
}

// ExecStart's program: systemd reads a leading '@', '-', ':', '+' or '!' as a prefix even
// inside quotes, refuses quotes, backslashes and control characters in an executable's name,
// and takes only an absolute path or a bare name found through its own search path. Its
// variables are not substituted in the program, but they are in argv[0], so a program that
// holds '$' is given with an explicit argv[0] ('@') in which '$' is doubled.
Outcome<std::string> exec_program(const std::string& program) {
  if (std::string_view("@-:+!").find(program.front()) != std::string_view::npos) {
    return core::fail(failure("ProgramArguments begins with '" + std::string(1, program.front()) +
                              "', which systemd would read as a prefix of ExecStart"));
  }
  if (has_control(program) || program.find_first_of("\"'\\") != std::string::npos) {
    return core::fail(failure("the program " + quoted(program, false) +
                              " holds a quote, a backslash or a control character, which systemd refuses in an "
                              "executable path"));
  }
  if (program.front() != '/' && program.find('/') != std::string::npos) {
    return core::fail(
        failure("the program " + quoted(program, false) + " must be an absolute path or a name without '/'"));
  }
  if (program.find('$') == std::string::npos) return quoted(program, true);
  return "@" + quoted(program, false) + " " + quoted(program, true);
}

// Names that systemd's Environment= takes; it drops any other assignment.
bool is_variable_name(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

std::string unit_name(std::string_view label) { return std::string(label) + ".service"; }

Outcome<std::string> render_unit_file(const Job& job) {
  auto program = exec_program(job.program_arguments.front());
  if (!program) return core::fail(std::move(program).error());
  std::string exec = *program;
  for (auto argument = job.program_arguments.begin() + 1; argument != job.program_arguments.end(); ++argument) {
    exec += ' ' + quoted(*argument, true);
  }
  for (const auto& [name, value] : job.environment) {
    if (!is_variable_name(name)) {
      return core::fail(failure("EnvironmentVariables: systemd takes no variable named " + quoted(name, false)));
    }
  }
  std::string text =
      "# Written by launchctl from the job's property list; bootout removes it.\n"
      "[Unit]\n"
      "Description=" +
      job.label +
      "\n"
      "StartLimitIntervalSec=0\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart=" +
      exec + "\n";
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
