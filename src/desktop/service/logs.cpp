#include "desktop/service/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "core/base/file_read.h"
#include "core/base/paths.h"
#include "core/base/record_json.h"
#include "core/base/text.h"
#include "desktop/service/control_file.h"

namespace tarnwick::desktop::commands {

namespace {

namespace fs = std::filesystem;

}  // namespace

CommandResult get_daemon_logs(Desktop&) {
  auto path = daemon_log_path();
  if (!path) return core::fail(path.error());
  core::OrderedJson logs = core::OrderedJson::array();
  struct stat info {};
  if (::lstat(path->c_str(), &info) == 0) {
    std::string text;
    const std::string failed = "读取守护进程日志失败（" + core::text::debug_quote(path->native()) + "）: ";
    // Only the regular file the service writes: a FIFO would hold the command for ever.
    if (auto read = core::read_regular_file_into(path->c_str(), text); !read) {
      return core::fail(failed + core::regular_file_error_text(read.error().code()));
    }
    if (!core::text::is_valid_utf8(text)) return core::fail(failed + "stream did not contain valid UTF-8");
    for (const DaemonLogEntry& entry : parse_daemon_log(text, rfc3339_utc(std::chrono::system_clock::now()))) {
      logs.push_back(core::record_json(entry));
    }
  }
  core::OrderedJson out = core::OrderedJson::object();
  out["logs"] = std::move(logs);
  return answer(out);
}

CommandResult clear_daemon_logs(Desktop&) {
  auto path = daemon_log_path();
  if (!path) return core::fail(path.error());
  // The service's own cache folder, the user's alone like the PID file's.
  if (const std::error_code ec = core::paths::create_private_dirs(path->parent_path())) {
    return core::fail("创建日志目录失败: " + core::Error::os_error_text(ec.value()));
  }
  // Emptied in place, so that the service's next line starts the emptied file; only a regular
  // file, never through a link nor into a FIFO, which would hold the command.
  auto fd = core::open_regular_file(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, core::Links::Refuse, 0666);
  if (!fd) {
    return core::fail("清空守护进程日志失败（" + core::text::debug_quote(path->native()) +
                      "）: " + core::regular_file_error_text(fd.error().code()));
  }
  ::close(*fd);
  return answer_null();
}

}  // namespace tarnwick::desktop::commands
