#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/result.h"
#include "ipc/pid_file.h"

namespace tarnwick::daemon {

// The service's start-up and run-loop failure: a message over a chain of causes, outermost
// first. Log lines show only the outermost message; the start-up report shows the chain.
class ErrorChain {
 public:
  explicit ErrorChain(std::string message) { messages_.push_back(std::move(message)); }
  // The core error's display text over its wrapped error, when it has one.
  static ErrorChain from(const core::Error& error);
  // The PID-file message over the system error behind it, when there is one.
  static ErrorChain from(const ipc::PidFileError& error);

  // The start was refused because the service runs already (the PID file names it).
  bool service_running() const { return service_running_; }

  // The same chain under a new outermost message.
  ErrorChain context(std::string message) &&;

  const std::string& to_string() const { return messages_.front(); }
  // The causes below the outermost message, outermost first.
  std::vector<std::string> causes() const { return {messages_.begin() + 1, messages_.end()}; }

  // What a failed start writes on standard error, line feed included:
  //   "Error: <message>\n" and, with causes, "\nCaused by:\n" and one indented line per cause
  //   (a single cause indented by four blanks; several numbered from 0 in a five-column field).
  std::string report() const;

 private:
  std::vector<std::string> messages_;
  bool service_running_ = false;
};

template <typename T>
using DaemonResult = core::Result<T, ErrorChain>;

}  // namespace tarnwick::daemon
