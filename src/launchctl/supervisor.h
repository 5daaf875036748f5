#pragma once

#include <chrono>
#include <filesystem>

// The detached process that runs one loaded job, as launchd would: it starts the program with
// the job's environment and output files, restarts it when it ends if KeepAlive is set (never
// sooner than `kThrottle` after the last start), and answers these signals:
//   SIGUSR1           end the running program (if any) and start it again at once
//   SIGUSR2           end the running program (if any) and keep it down, KeepAlive or not,
//                     until the next SIGUSR1: a stop asked for is no crash to recover from
//   SIGTERM, SIGINT   end the program and itself, removing the state folder
// It records itself and the program in the job's state folder (see state.h).
namespace tarnwick::launchctl {

inline constexpr std::chrono::seconds kThrottle{10};

// How long a program is given to end after SIGTERM, and after SIGKILL.
inline constexpr std::chrono::milliseconds kGraceWait{5000};
inline constexpr std::chrono::milliseconds kForcedWait{2000};

// Runs the supervisor of the job whose state folder is `dir` until it is told to end; the exit
// status of the process. Detaches its standard streams first.
int run_supervisor(const std::filesystem::path& dir);

}  // namespace tarnwick::launchctl
