/*
 * Renders the property list of a per-user launchd job, works out where that list lives and how
 * launchctl addresses the job, and tells whether the job is installed or failing. Errors from the
 * environment or from `id` travel upwards as text, from the domain to the service target, while
 * the two yes/no checks turn them into false. The failing check needs the target first, then runs
 * `launchctl print` and hands its output to a scan that works on text alone, so it can be tested
 * without launchctl.
 */
#include "desktop/service/launch_agent.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/system/subprocess.h"

namespace tarnwick::desktop::commands {

namespace {

namespace fs = std::filesystem;

// How long the status waits for launchctl to describe the job (systemd may be slow to answer).
constexpr std::chrono::seconds kPrintWait{2};

// Text of element content: the three characters that would end or start markup.
std::string xml_text(const fs::path& path) {
  // The list declares itself UTF-8 but a path may hold other bytes, so they are replaced before
  // the escaping. The loop can then go byte by byte, as no byte of a multi-byte UTF-8 character
  // equals an ASCII one.
  const std::string text = core::text::from_utf8_lossy(path.native());
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Only the paths are escaped: `label` is written as it stands and must hold no markup characters.
// Both output keys get the same file, so standard output and errors end up in one log.
std::string render_launchd_plist(const std::string& label, const fs::path& binary, bool keep_alive,
                                 const fs::path& log_file) {
  const std::string log = xml_text(log_file);
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  out += "<plist version=\"1.0\">\n";
  out += "  <dict>\n";
  out += "    <key>Label</key>\n";
  out += "    <string>" + label + "</string>\n";
  out += "    <key>ProgramArguments</key>\n";
  out += "    <array>\n";
  out += "      <string>" + xml_text(binary) + "</string>\n";
  out += "    </array>\n";
  out += "    <key>RunAtLoad</key>\n";
  out += "    <true/>\n";
  out += "    <key>KeepAlive</key>\n";
  out += keep_alive ? "    <true/>\n" : "    <false/>\n";
  out += "    <key>StandardOutPath</key>\n";
  out += "    <string>" + log + "</string>\n";
  out += "    <key>StandardErrorPath</key>\n";
  out += "    <string>" + log + "</string>\n";
  out += "    <key>EnvironmentVariables</key>\n";
  out += "    <dict>\n";
  out += std::string("      <key>") + core::log::kFilterVariable + "</key>\n";
  out += "      <string>info</string>\n";
  out += "    </dict>\n";
  out += "  </dict>\n";
  out += "</plist>\n";
  return out;
}

core::TextResult<fs::path> macos_launchd_plist_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return core::fail("获取 HOME 失败: environment variable not found");
  if (!core::text::is_valid_utf8(home)) {
    return core::fail("获取 HOME 失败: environment variable was not valid unicode: " + core::text::debug_quote(home));
  }
  return fs::path(home) / "Library" / "LaunchAgents" / (std::string(kLaunchAgentLabel) + ".plist");
}

core::TextResult<std::string> macos_launchctl_domain() {
  auto ran = core::subprocess::run("id", {"-u"});
  if (!ran) return core::fail("执行 id -u 失败: " + system_error_text(ran.error()));
  if (!ran->status.success()) return core::fail("执行 id -u 失败: " + core::text::from_utf8_lossy(ran->stderr_text));
  const std::string out = core::text::from_utf8_lossy(ran->stdout_text);
  const std::string_view uid = core::text::trim(out);
  // An exit status of 0 with nothing but white space printed would otherwise give a bare "gui/"
  // with no user in it.
  if (uid.empty()) return core::fail("无法解析当前用户 uid");
  return "gui/" + std::string(uid);
}

core::TextResult<std::string> macos_launchctl_service_target() {
  auto domain = macos_launchctl_domain();
  if (!domain) return domain;
  return *domain + "/" + kLaunchAgentLabel;
}

bool is_service_installed() {
  auto path = macos_launchd_plist_path();
  struct stat info {};
  // The result is tested before it is dereferenced, so an unusable HOME reads as not installed.
  return path && ::stat(path->c_str(), &info) == 0;
}

// Gathers two facts line by line, so their order in the output does not matter. Trimming removes
// the indentation: "\tstate = not running" sets `down`, and "\tlast exit code = 1" sets `failed`.
// With "last exit = signal 15" no prefix matches, `failed` stays false and so does the answer.
bool describes_failing_job(std::string_view printed) {
  bool down = false;
  bool failed = false;
  for (std::string_view rest = printed; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = core::text::trim(rest.substr(0, end));
    // A last line without a line feed gives npos; emptying `rest` then ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line == "state = not running") down = true;
    // The supervisor's words ("exit code 1", "signal 15", "failed to start: ...") and systemd's
    // number ("last exit code = 1").
    if (line.starts_with("last exit = failed to start")) failed = true;
    if (line.starts_with("last exit = exit code ") && line != "last exit = exit code 0") failed = true;
    if (line.starts_with("last exit code = ") && line != "last exit code = 0") failed = true;
  }
  return down && failed;
}

bool is_service_failing() {
  auto target = macos_launchctl_service_target();
  if (!target) return false;
  core::subprocess::Options options;
  options.timeout = kPrintWait;
  auto printed = core::subprocess::run("launchctl", {"print", *target}, options);
  // A run that timed out is not judged, since its output may be cut short.
  return printed && printed->status.success() && !printed->timed_out && describes_failing_job(printed->stdout_text);
}

}  // namespace tarnwick::desktop::commands
