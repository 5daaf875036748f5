#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/system/subprocess.h"
#include "testing/child.h"
#include "testing/temp_home.h"

// What the desktop benchmarks share: the real velmora on its browser back end in a temporary
// home of its own, with many ports to list and its event stream open as a page keeps it, and
// the median of a series.
namespace tarnwick::bench {

// How many listening TCP sockets a helper child holds on 127.0.0.1 while velmora is measured.
inline constexpr int kListeningSockets = 500;

class RunningVelmora {
 public:
  // Starts the helper child with its sockets, then velmora. Nothing when either did not start
  // or velmora did not print its address within 10 s (the reason is printed).
  static std::unique_ptr<RunningVelmora> start();
  // Sends SIGTERM to the process it started and waits for it, however the benchmark ends.
  ~RunningVelmora();
  RunningVelmora(const RunningVelmora&) = delete;
  RunningVelmora& operator=(const RunningVelmora&) = delete;

  pid_t pid() const { return child_->pid(); }

  // POST /bridge/invoke/<command> with the token and `body`, on one kept-alive connection.
  httplib::Result invoke(const std::string& command, const std::string& body = "{}");

  // The "port-update" events seen so far on the event stream, one per successful tick.
  std::size_t updates() const;
  // Waits until `count` updates have been seen; false when they did not come in twice the
  // time their ticks take, plus 30 s.
  bool wait_for_updates(std::size_t count) const;
  // The size of the last update's JSON payload in bytes.
  std::size_t last_update_bytes() const;

 private:
  RunningVelmora() = default;
  bool launch();
  void watch_updates();

  testing::TempHome home_;
  std::optional<testing::HelperChild> sockets_;
  std::optional<core::subprocess::Child> child_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;

  mutable std::mutex lock_;
  mutable std::condition_variable seen_;
  std::size_t updates_ = 0;
  std::size_t last_update_bytes_ = 0;
  std::thread watcher_;
};

// The middle value of a non-empty series.
double median(std::vector<double> values);

}  // namespace tarnwick::bench
