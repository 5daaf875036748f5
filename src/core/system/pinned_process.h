#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/base/result.h"

// One process held by who it is, not by its id: once the process is gone, its id may pass to a
// newcomer, and nothing done through the pin reaches that newcomer.
namespace tarnwick::core {

// A process as a lookup saw it: its id and when it started.
struct ProcessIdentity {
  std::uint32_t pid = 0;
  // Clock ticks since boot (`ProcessRecord::start_time`). Absent when the lookup found no such
  // process; no running process is then the one it saw.
  std::optional<std::uint64_t> start_time;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

enum class PinMethod {
  // A pidfd, opened and then checked against the start time: signals and waits reach the
  // pinned process or nothing. Falls back to `Kill` where the kernel has no pidfd.
  Pidfd,
  // kill(2) by id, with the start time checked again right before every signal; between that
  // check and the signal a newcomer could still take the id.
  Kill,
};

class PinnedProcess {
 public:
  // `ProcessNotFound` when no running process is the one `identity` names: it has ended, its
  // id now belongs to another process (left alone), the start time is absent, or the id is 0
  // or above 2147483647 (no single process). `ProcessFailed` with the system's text when a
  // pidfd cannot be opened for another reason.
  static Result<PinnedProcess> pin(const ProcessIdentity& identity, PinMethod method = PinMethod::Pidfd);

  PinnedProcess(PinnedProcess&& other) noexcept;
  PinnedProcess& operator=(PinnedProcess&& other) noexcept;
  PinnedProcess(const PinnedProcess&) = delete;
  PinnedProcess& operator=(const PinnedProcess&) = delete;
  ~PinnedProcess();

  std::uint32_t pid() const { return pid_; }
  // The method in use: `Kill` also when a pidfd was asked for and the kernel has none.
  PinMethod method() const { return fd_ >= 0 ? PinMethod::Pidfd : PinMethod::Kill; }

  // `PermissionDenied` "cannot kill pid N" when the signal is not permitted, `ProcessNotFound`
  // when the process has ended (or, by `Kill`, its id was taken over), `ProcessFailed` with the
  // system's text otherwise.
  Result<void> signal(int signal_number) const;

  // Waits until the process has ended (true; a zombie, ended but not yet reaped, counts) or
  // `wait` has passed (false). The time is checked before every look, so a wait of zero or
  // less answers false at once. Blocks the calling thread.
  bool wait_for_exit(std::chrono::milliseconds wait) const;

  // Whether the pinned process still runs (a zombie has ended). While it does, its id names
  // it and no other: what was read under the id since the pin was read of this process.
  bool running() const;

 private:
  PinnedProcess(std::uint32_t pid, std::uint64_t start_time, int fd) : pid_(pid), start_time_(start_time), fd_(fd) {}

  // By `Kill`: whether the id still names the pinned process.
  bool still_pinned() const;
  // By `Kill`: whether the process has ended, taking a reused id as ended.
  bool ended() const;

  std::uint32_t pid_;
  std::uint64_t start_time_;
  int fd_;  // the pidfd, or -1 by `Kill`
};

}  // namespace tarnwick::core
