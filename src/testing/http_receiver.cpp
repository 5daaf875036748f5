/*
 * Runs a scripted HTTP server on loopback, and a bare socket that is bound but never served. Each
 * request is handled on a pool thread, which asks the script for an answer, records the request
 * and wakes waiters, then holds or sends the answer. The request list and the stop flag share one
 * lock and one condition variable, so a new request and a shutdown wake the same waits.
 */
#include "testing/http_receiver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "testing/patience.h"

namespace tarnwick::testing {

HttpReceiver::HttpReceiver(Script script) : script_(std::move(script)) {
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Answer answer;
    {
      // Asking the script and recording the request are one step under the lock, so two
      // simultaneous requests get 0 and 1, never the same number. The script must not call `seen`
      // or `wait_until`, which take this lock too.
      std::unique_lock guard(lock_);
      answer = script_(seen_.size());
      seen_.push_back({request.method, request.target, request.body, request.headers});
      changed_.notify_all();
      // Waiting releases the lock, so other requests are still recorded and answered while this
      // one is held.
      if (answer.hang) changed_.wait(guard, [this] { return stopping_; });
      if (answer.delay.count() > 0) changed_.wait_for(guard, answer.delay, [this] { return stopping_; });
    }
    response.status = answer.status;
    if (answer.chunked) {
      response.set_chunked_content_provider(
          "text/plain", [body = answer.body](std::size_t offset, httplib::DataSink& sink) {
            constexpr std::size_t kChunk = 64 * 1024;
            if (offset >= body.size()) {
              sink.done();
            } else {
              // A body of 150,000 bytes goes out as 65,536, 65,536 and 18,928; the call at offset
              // 150,000 then ends it.
              sink.write(body.data() + offset, std::min(kChunk, body.size() - offset));
            }
            return true;
          });
      return;
    }
    if (!answer.cut_short) {
      response.set_content(answer.body, "text/plain");
      return;
    }
    // Announces more than the body and drops the connection after the body.
    response.set_content_provider(answer.body.size() + 100, "text/plain",
                                  [body = answer.body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write(body.data(), body.size());
                                    // False makes the library give up on the response: for the
                                    // body "ok", 102 bytes are announced and 2 sent.
                                    return false;
                                  });
  };
  server_.Get(".*", handler).Post(".*", handler).Put(".*", handler).Patch(".*", handler);
  server_.Delete(".*", handler).Options(".*", handler);
  // Held answers each keep a thread, so the pool is larger than the default.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Stopping works only once the server runs.
  const auto deadline = std::chrono::steady_clock::now() + patient(std::chrono::seconds(10));
  while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (!server_.is_running()) ADD_FAILURE() << "the test's HTTP receiver did not start";
}

HttpReceiver::~HttpReceiver() {
  {
    // Held handlers must be released before the join below, since the server's thread waits for
    // its pool to finish. Setting the flag under the lock keeps a handler from missing the wake-up
    // between its check and its sleep.
    std::lock_guard guard(lock_);
    stopping_ = true;
    changed_.notify_all();
  }
  server_.stop();
  thread_.join();
}

std::string HttpReceiver::url(const std::string& rest) const {
  return "http://127.0.0.1:" + std::to_string(port_) + rest;
}

std::vector<Seen> HttpReceiver::seen() const {
  std::lock_guard guard(lock_);
  return seen_;
}

bool HttpReceiver::wait_until(const std::function<bool(const std::vector<Seen>&)>& done,
                              std::chrono::milliseconds patience) const {
  std::unique_lock guard(lock_);
  // `done` is tried before the first wait, so requests that came earlier count. It runs with the
  // lock held and must not call `seen`.
  return changed_.wait_for(guard, patient(patience), [&] { return done(seen_); });
}

SilentPort::SilentPort(bool listening) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Port 0 lets the kernel choose a free port, which `getsockname` then reads back into `address`.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      (listening && ::listen(fd_, 16) != 0) || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::abort();
  }
  port_ = ntohs(address.sin_port);
}

SilentPort::~SilentPort() { ::close(fd_); }

std::string SilentPort::url(const std::string& rest) const {
  return "http://127.0.0.1:" + std::to_string(port_) + rest;
}

}  // namespace tarnwick::testing
