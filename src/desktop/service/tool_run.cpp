/*
 * Runs a system tool to its end and turns a failure to start, or an unsuccessful exit, into one
 * error text that names the program and the cause.
 */
#include "desktop/service/tool_run.h"

#include "core/base/text.h"

namespace tarnwick::desktop::commands {

std::string system_error_text(const core::Error& error) {
  // Only an Io error has its code turned into the system's text; other kinds have their own
  // wording.
  return error.kind() == core::Error::Kind::Io ? core::Error::os_error_text(error.code()) : error.to_string();
}

std::string argument_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += core::text::debug_quote(args[i]);
  }
  return out + "]";
}

std::string failure_detail(const core::subprocess::Output& output) {
  const std::string err = core::text::from_utf8_lossy(output.stderr_text);
  const std::string out = core::text::from_utf8_lossy(output.stdout_text);
  // The trimmed views point into `err` and `out`, which must stay alive until the result is
  // copied. Output of nothing but white space trims to empty and counts as none.
  const std::string_view err_trimmed = core::text::trim(err);
  const std::string_view out_trimmed = core::text::trim(out);
  if (!err_trimmed.empty() && !out_trimmed.empty()) return std::string(err_trimmed) + "; " + std::string(out_trimmed);
  if (!err_trimmed.empty()) return std::string(err_trimmed);
  if (!out_trimmed.empty()) return std::string(out_trimmed);
  // A process ended by a signal has no exit code, so the signal is reported instead.
  if (output.status.code) return "exit status: " + std::to_string(*output.status.code);
  return "exit status: signal: " + std::to_string(output.status.signal.value_or(0));
}

core::TextResult<void> run_cmd(const std::string& program, const std::vector<std::string>& args) {
  auto ran = core::subprocess::run(program, args);
  if (!ran) return core::fail("执行 " + program + " 失败: " + system_error_text(ran.error()));
  if (ran->status.success()) return {};
  return core::fail("命令执行失败: " + program + " " + argument_list(args) + ": " + failure_detail(*ran));
}

}  // namespace tarnwick::desktop::commands
