/*
 * Takes the folder from `PidFile`, so the log follows wherever the PID file goes.
 */
#include "ipc/service_log.h"

namespace tarnwick::ipc {

PidResult<std::filesystem::path> log_file_path() {
  auto pid_file = PidFile::make();
  if (!pid_file) return core::fail(pid_file.error());
  return pid_file->path().parent_path() / "tarnwickd.log";
}

}  // namespace tarnwick::ipc
