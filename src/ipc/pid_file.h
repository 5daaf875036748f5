#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace tarnwick::ipc {

// A failure of the PID-file guard: the message the caller shows, and the text of the system
// error behind it when there is one (the service's start-up report prints it as the cause).
struct PidFileError {
  std::string message;
  std::optional<std::string> cause;

  const std::string& to_string() const { return message; }
};

template <typename T>
using PidResult = core::Result<T, PidFileError>;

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
  // Whether a recorded id can be a running service: 0 and ids beyond the signed range would
  // reach a process group (or every process) through kill(2), and the reader itself is no
  // service, so a file naming any of these is stale.
  static bool may_name_service(std::uint32_t pid);

  PidFile(PidFile&& other) noexcept;
  PidFile& operator=(PidFile&&) = delete;
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;
  ~PidFile();

  const std::filesystem::path& path() const { return path_; }
  bool created() const { return created_; }

  // The recorded process id: none when the file is missing or blank, and none with a warning
  // when the content is not an unsigned 32-bit decimal number.
  PidResult<std::optional<std::uint32_t>> read() const;
  // Deletes the file when it exists; a missing file is success without a log line.
  PidResult<void> remove() const;
  // The service's claim at start-up: refuses when a live process is recorded, replaces a
  // stale or garbled file, then creates the file exclusively and writes this process's id.
  PidResult<void> create();

 private:
  explicit PidFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  bool created_ = false;
};

}  // namespace tarnwick::ipc
