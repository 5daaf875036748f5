#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace tarnwick::daemon {

// How long the process that started a detached service waits for its report.
inline constexpr std::chrono::seconds kReportWait{10};

struct DaemonizeOptions {
  std::filesystem::path working_directory = "/";
  mode_t umask = 027;
  int stdout_fd = -1;  // the descriptors standard output and error are pointed at
  int stderr_fd = -1;
  // Named to the user when the detached service ends without a report.
  std::filesystem::path log_file;
};

// The detached service's word to the process that started it, which waits for it: that the
// service is ready, or why it failed. Either is said once, from any thread, and what is said
// first counts; a service that ends without saying either makes the starter fail too. Made
// empty, it tells nobody (a foreground start).
class StartReport {
 public:
  StartReport() = default;
  explicit StartReport(int fd) : fd_(fd) {}
  StartReport(StartReport&& other) noexcept;
  StartReport& operator=(StartReport&& other) noexcept;
  StartReport(const StartReport&) = delete;
  StartReport& operator=(const StartReport&) = delete;
  ~StartReport();

  // The starter exits with 0.
  void ready();
  // The starter writes `report` to its standard error and exits with 1.
  void failed(std::string_view report);
  // Whether a starter still waits for the word: a detached start before it was said.
  bool awaited() const { return fd_.load() >= 0; }

 private:
  void send(char kind, std::string_view text);

  std::atomic<int> fd_{-1};
};

// Detaches from the terminal with two forks. The starting process waits for its child, then
// for the grandchild's `StartReport` (for `kReportWait` at most, then it fails naming the log),
// and exits accordingly; it never returns. The child
// changes directory, calls setsid, sets the file-creation mask, forks again and exits with 0.
// The grandchild reads standard input from /dev/null, points standard output and error at the
// given descriptors and returns the report it owes the starter. A failure returns its system
// error in whichever process it happened (the child's failure also ends the starter with that
// status).
core::Result<StartReport> daemonize(const DaemonizeOptions& options);

}  // namespace tarnwick::daemon
