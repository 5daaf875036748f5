#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/system/proc_table.h"

namespace tarnwick::ipc {

// A failure of the PID-file guard: the message the caller shows, and the text of the system
// error behind it when there is one (the service's start-up report prints it as the cause).
struct PidFileError {
  std::string message;
  std::optional<std::string> cause;
  // The claim was refused because a running service holds the file: no fault of this start.
  bool service_running = false;

  const std::string& to_string() const { return message; }
  // The failure as the service's start-up reports it: the message over the system error's text.
  core::Error as_error() const;
};

template <typename T>
using PidResult = core::Result<T, PidFileError>;

// How long a start waits for another start's claim of the PID file to end.
inline constexpr std::chrono::seconds kClaimLockWait{5};

// The service's PID file "tarnwickd.pid". Making a guard only names the location; the
// service claims the file with `create`, and only a guard that created the file removes it
// when it is destroyed, so the desktop application never deletes the service's file by
// dropping its own guard.
class PidFile {
 public:
  // The guard for the standard location: "tarnwickd.pid" in the per-user cache directory,
  // or, without a home directory, in "tarnwick" under `XDG_RUNTIME_DIR` (else "/tmp").
  // Creates that folder (and missing parents) with mode 0700 when it is missing, never the file.
  static PidResult<PidFile> make();
  // A guard for an explicit path (its folder must exist).
  static PidFile at(std::filesystem::path path);
  // The service that a recorded id names: a live process of this user whose executable or
  // first argument is "tarnwickd". Nothing for anything else: a dead service's id now held by
  // a newcomer, another user's process, an id that names no single process (0, beyond the
  // signed range) or the reader itself; each makes the file stale, and none is ever
  // signalled. The record carries the start time that pins the process, and its figures.
  static std::optional<core::ProcessRecord> service_process(std::uint32_t pid);

  PidFile(PidFile&& other) noexcept;
  PidFile& operator=(PidFile&&) = delete;
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;
  ~PidFile();

  const std::filesystem::path& path() const { return path_; }
  bool created() const { return created_; }

  // The recorded process id: none when the file is missing or blank, and none with a warning
  // when the content is not an unsigned 32-bit decimal number. Only a regular file is read,
  // never through a symbolic link and never waiting (a FIFO would hold the reader): anything
  // else at the path is an error saying so.
  PidResult<std::optional<std::uint32_t>> read() const;
  // Deletes the file (or whatever else stands at the path) when it exists; a missing file is
  // success without a log line.
  PidResult<void> remove() const;
  // Deletes the file only while it still records `pid`, under the claims' lock: a service that
  // has just replaced a stale file keeps its own. Errors as `read` and `remove` give them.
  PidResult<void> remove_if_records(std::uint32_t pid) const;
  // The service's claim at start-up: refuses when a running service is recorded
  // (`service_running` set), replaces a stale or garbled file and anything that is no regular
  // file but a folder, then creates the file exclusively (0600) and writes this process's id. Claims
  // by services starting at the same time take turns, under the lock of a file of the user's own
  // beside the PID file (the file's name between "." and ".lock"), waited for at most
  // `kClaimLockWait`; another user's file or a symbolic link there is refused, never followed.
  PidResult<void> create();

 private:
  explicit PidFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  bool created_ = false;
};

}  // namespace tarnwick::ipc
