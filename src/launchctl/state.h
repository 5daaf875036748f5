#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/system/pinned_process.h"
#include "launchctl/failure.h"

// The state folder of one job run by this tool's own supervisor, and the records in it. The
// folder (mode 0700) stands as long as the job is loaded:
//   job.plist        the property list as it was bootstrapped
//   origin           the path it was bootstrapped from
//   supervisor       "<pid> <start time>" of the supervisor, once it is ready
//   job              "<pid> <start time>" of the running program; absent while none runs
//   last-exit        how the last run ended, for people
//   kickstart        the token of the last restart asked for, and "kickstarted" its answer
//   stop             the token of the last stop asked for, and "stopped" its answer
//   supervisor.log   what the supervisor reports
namespace tarnwick::launchctl::state {

inline constexpr std::string_view kPlist = "job.plist";
inline constexpr std::string_view kOrigin = "origin";
inline constexpr std::string_view kSupervisor = "supervisor";
inline constexpr std::string_view kJob = "job";
inline constexpr std::string_view kLastExit = "last-exit";
inline constexpr std::string_view kKickstart = "kickstart";
inline constexpr std::string_view kKickstarted = "kickstarted";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kLog = "supervisor.log";

// `<state root>/<label>`.
Outcome<std::filesystem::path> job_dir(std::string_view label);

// Writes the record of a process; reads it back (nothing when missing or garbled).
Outcome<void> write_identity(const std::filesystem::path& file, const core::ProcessIdentity& identity);
std::optional<core::ProcessIdentity> read_identity(const std::filesystem::path& file);

// The process as it runs now, or nothing when its id is free or taken by another process.
std::optional<core::ProcessIdentity> live(const std::optional<core::ProcessIdentity>& recorded);
// This process's own identity.
core::ProcessIdentity self();

// A small text record, whole; nothing when missing.
std::optional<std::string> read_text(const std::filesystem::path& file);

}  // namespace tarnwick::launchctl::state
