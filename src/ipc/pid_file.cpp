#include "ipc/pid_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/base/error.h"
#include "core/base/file_read.h"
#include "core/base/lock_file.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/text.h"

namespace tarnwick::ipc {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;
constexpr std::string_view kTarget = "tarnwick_daemon::pid";

std::string quoted(const fs::path& path) { return core::text::debug_quote(path.native()); }

std::string os_text(int errno_value) { return core::Error::os_error_text(errno_value); }

PidFileError failure(std::string message, int errno_value) {
  return PidFileError{std::move(message), os_text(errno_value)};
}

// Whether anything stands at the path, a symbolic link (even a dangling one) included.
bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// Two services starting at once must not both find the file stale (or one find the other's
// file before its id is in it, and remove it): their claims take turns, under the lock of a file
// of the user's own beside the PID file (".tarnwickd.pid.lock"), which no other user can hold. A
// holder that never lets go is waited for a bounded time only.
PidResult<core::LockFile> lock_claims(const fs::path& path) {
  const fs::path dir = folder_of(path);
  const std::string failed = "Failed to lock the PID file's folder " + quoted(dir);
  auto held = core::LockFile::take(dir / ("." + path.filename().string() + ".lock"),
                                   std::chrono::steady_clock::now() + kClaimLockWait);
  if (!held) return core::fail(PidFileError{failed, held.error().message()});
  if (!*held) {
    return core::fail(PidFileError{
        failed + ": another start held it for " + std::to_string(kClaimLockWait.count()) + " s", std::nullopt});
  }
  return std::move(**held);
}

// An optional "+", then one or more ASCII digits, at most 4294967295.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

PidResult<void> ensure_dir(const fs::path& dir, bool with_message) {
  // The log beside the PID file may carry webhook addresses, so a new folder is 0700; an
  // existing one is fine as it is.
  std::error_code ec = core::paths::create_private_dirs(dir);
  if (!ec) return {};
  if (!with_message) return core::fail(PidFileError{os_text(ec.value()), std::nullopt});
  return core::fail(failure("Failed to create cache dir: " + quoted(dir), ec.value()));
}

// 0 and ids beyond the signed range would reach a process group (or every process) through
// kill(2), and the reader itself is no service.
bool may_name_service(std::uint32_t pid) {
  return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX) && static_cast<pid_t>(pid) != ::getpid();
}

// Whether a path's file name is the service executable's, also after a rebuild replaced it.
bool names_service(std::string_view path) { return core::executable_name(path) == "tarnwickd"; }

// The service that a recorded id names, or else what the id names, in the words of the log.
struct Lookup {
  std::optional<core::ProcessRecord> service;
  std::string found;
};

Lookup look_up(std::uint32_t pid) {
  if (!may_name_service(pid))
    return {std::nullopt, static_cast<pid_t>(pid) == ::getpid() ? "is this process" : "is no process id"};
  const std::uint32_t ids[] = {pid};
  const core::ProcTable table = core::ProcTable::read(ids);
  const core::ProcessRecord* record = table.find(pid);
  if (record == nullptr || record->is_zombie()) return {std::nullopt, "not running"};
  if (record->uid != ::getuid()) return {std::nullopt, "is a process of another user"};
  const bool named = (record->exe_path && names_service(*record->exe_path)) ||
                     (!record->cmdline.empty() && names_service(record->cmdline.front()));
  if (named) return {*record, {}};
  const std::string& program =
      record->exe_path ? *record->exe_path : (record->cmdline.empty() ? record->name : record->cmdline.front());
  return {std::nullopt, "runs " + core::text::debug_quote(program) + ", not tarnwickd"};
}

}  // namespace

core::Error PidFileError::as_error() const {
  if (!cause) return core::Error::plain(message);
  return core::Error::plain(*cause).context(message);
}

PidResult<PidFile> PidFile::make() {
  if (auto cache = core::paths::cache_dir()) {
    if (auto made = ensure_dir(*cache, true); !made) return core::fail(made.error());
    return PidFile(*cache / "tarnwickd.pid");
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path base = runtime != nullptr && core::text::is_valid_utf8(runtime) ? fs::path(runtime) : fs::path("/tmp");
  fs::path dir = base / "tarnwick";
  if (auto made = ensure_dir(dir, false); !made) return core::fail(made.error());
  return PidFile(dir / "tarnwickd.pid");
}

PidFile PidFile::at(fs::path path) { return PidFile(std::move(path)); }

std::optional<core::ProcessRecord> PidFile::service_process(std::uint32_t pid) { return look_up(pid).service; }

PidFile::PidFile(PidFile&& other) noexcept : path_(std::move(other.path_)), created_(other.created_) {
  other.created_ = false;
}

PidFile::~PidFile() {
  if (!created_) return;
  if (auto removed = remove(); !removed) {
    log::warn(kTarget, "Failed to remove PID file on drop: " + removed.error().to_string());
  }
}

PidResult<std::optional<std::uint32_t>> PidFile::read() const {
  if (!path_exists(path_)) return std::optional<std::uint32_t>();

  auto opened = core::open_regular_file(path_.c_str(), O_RDONLY, core::Links::Refuse);
  if (!opened) {
    const int open_errno = opened.error().code();
    // Gone since it was looked at: a service that has just stopped.
    if (open_errno == ENOENT) return std::optional<std::uint32_t>();
    // A folder is there, but nothing can be read from it.
    if (open_errno == EISDIR) return core::fail(failure("Failed to read PID file: " + quoted(path_), open_errno));
    if (open_errno == ELOOP || open_errno == EINVAL) {
      return core::fail(
          PidFileError{"PID file " + quoted(path_) + " is " + core::regular_file_error_text(open_errno), std::nullopt});
    }
    return core::fail(failure("Failed to open PID file: " + quoted(path_), open_errno));
  }
  std::string content;
  const core::Result<void> read = core::read_to_end(*opened, content);
  ::close(*opened);
  if (!read) return core::fail(failure("Failed to read PID file: " + quoted(path_), read.error().code()));
  if (!core::text::is_valid_utf8(content)) {
    return core::fail(PidFileError{"Failed to read PID file: " + quoted(path_), "stream did not contain valid UTF-8"});
  }

  std::string_view trimmed = core::text::trim(content);
  if (trimmed.empty()) return std::optional<std::uint32_t>();
  std::optional<std::uint32_t> pid = parse_pid(trimmed);
  if (!pid) log::warn(kTarget, "Invalid PID content in file: " + quoted(path_));
  return pid;
}

PidResult<void> PidFile::remove() const {
  if (!path_exists(path_)) return {};
  if (::unlink(path_.c_str()) != 0) return core::fail(failure("Failed to remove PID file: " + quoted(path_), errno));
  log::info(kTarget, "PID file removed: " + quoted(path_));
  return {};
}

PidResult<void> PidFile::remove_if_records(std::uint32_t pid) const {
  auto lock = lock_claims(path_);
  if (!lock) return core::fail(lock.error());
  auto recorded = read();
  if (!recorded) return core::fail(recorded.error());
  if (*recorded != pid) return {};
  return remove();
}

PidResult<void> PidFile::create() {
  auto lock = lock_claims(path_);
  if (!lock) return core::fail(lock.error());
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      // A link, a FIFO, a socket or a device records no service; read, a FIFO would hold the
      // start for ever.
      log::warn(kTarget, "PID file " + quoted(path_) + " is " +
                             core::regular_file_error_text(S_ISLNK(info.st_mode) ? ELOOP : EINVAL) + ", replacing it");
    } else {
      auto recorded = read();
      if (!recorded) return core::fail(recorded.error());
      if (const std::optional<std::uint32_t> pid = *recorded) {
        // Signal 0 is no identity: a reused id, or another user's process, is no service, and
        // the file that names it is as stale as one whose process has gone.
        const Lookup found = look_up(*pid);
        if (found.service) {
          return core::fail(
              PidFileError{"Daemon already running with PID " + std::to_string(*pid) + ". PID file: " + quoted(path_),
                           std::nullopt, true});
        }
        log::warn(kTarget, "Stale PID file found (PID " + std::to_string(*pid) + " " + found.found + "), removing");
      } else {
        log::warn(kTarget, "Invalid/empty PID file found, removing: " + quoted(path_));
      }
    }
    if (auto removed = remove(); !removed) return core::fail(removed.error());
  }

  // Only the user's own processes need to read it.
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      return core::fail(
          PidFileError{"PID file " + quoted(path_) + " was created by another process during startup", std::nullopt});
    }
    return core::fail(PidFileError{"Failed to create PID file " + quoted(path_) + ": " + os_text(errno), std::nullopt});
  }
  const std::string digits = std::to_string(::getpid());
  std::size_t written = 0;
  int write_errno = 0;
  while (written < digits.size()) {
    ssize_t n = ::write(fd, digits.data() + written, digits.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      write_errno = n < 0 ? errno : EIO;
      break;
    }
  }
  if (write_errno != 0) {
    ::close(fd);
    // A file without the whole id names no service; leaving it would only make the next start
    // replace it.
    ::unlink(path_.c_str());
    return core::fail(failure("Failed to write PID to file: " + quoted(path_), write_errno));
  }
  created_ = true;
  log::info(kTarget, "PID file created at " + quoted(path_) + " with PID " + digits);
  ::close(fd);
  return {};
}

}  // namespace tarnwick::ipc
