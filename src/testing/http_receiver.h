#pragma once

// HTTP peers for tests, on 127.0.0.1 and a free port: a real receiver that records every
// request and answers by script, and a port that never answers.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

// What the receiver saw of one request.
struct Seen {
  std::string method;
  std::string target;  // the raw request target: path and query as sent
  std::string body;
  httplib::Headers headers;
};

// How a receiver answers one request; `hang` holds it unanswered until the receiver goes;
// `cut_short` sends the status and the body but closes before the announced length; `chunked`
// sends the body in chunks without announcing its length; `delay` holds the answer that long (or
// until the receiver goes).
struct Answer {
  int status = 200;
  std::string body = "ok";
  bool hang = false;
  bool cut_short = false;
  bool chunked = false;
  std::chrono::milliseconds delay{0};
};

// A real HTTP server taking every method. `script` picks the answer to the n-th request
// (from 0). A receiver that cannot start fails the test instead of hanging it.
class HttpReceiver {
 public:
  using Script = std::function<Answer(std::size_t)>;

  explicit HttpReceiver(Script script = [](std::size_t) { return Answer{}; });
  ~HttpReceiver();
  HttpReceiver(const HttpReceiver&) = delete;
  HttpReceiver& operator=(const HttpReceiver&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& rest) const;

  std::vector<Seen> seen() const;

  // Waits up to `patience` (scaled for this machine) until `done` holds for the requests seen so far.
  bool wait_until(const std::function<bool(const std::vector<Seen>&)>& done,
                  std::chrono::milliseconds patience = std::chrono::seconds(30)) const;

 private:
  Script script_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Seen> seen_;
  bool stopping_ = false;
};

// A loopback TCP port that takes connections into its backlog and never reads or answers
// (`listening`), or that refuses every connection (bound, not listening).
class SilentPort {
 public:
  explicit SilentPort(bool listening);
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int fd() const { return fd_; }
  std::string url(const std::string& rest) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tarnwick::testing
