#pragma once

#include <filesystem>

#include "ipc/pid_file.h"

namespace tarnwick::ipc {

// The service's log file "tarnwickd.log", beside its PID file: the service writes it and the
// desktop application shows it. Fails with the error of `PidFile::make`.
PidResult<std::filesystem::path> log_file_path();

}  // namespace tarnwick::ipc
