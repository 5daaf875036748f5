/*
 * Launches velmora as a child process and follows it from two sides. The caller's thread sends
 * commands through one HTTP client, while a watcher thread reads the event stream through another
 * and counts the updates. The count and the last payload's size are shared under one mutex, and a
 * condition variable wakes whoever waits for a given count. Launching goes in a fixed order:
 * sockets, process, port read from its first output line, client, watcher.
 */
#include "running_velmora.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string_view>

#include "desktop/events.h"
#include "testing/patience.h"

namespace tarnwick::bench {
namespace {

constexpr const char* kToken = "benchmark-token";
constexpr std::string_view kUpdateFrame = "event: port-update\ndata: ";

httplib::Headers token_header() { return {{"X-Tarnwick-Token", kToken}}; }

}  // namespace

std::unique_ptr<RunningVelmora> RunningVelmora::start() {
  // When launching fails partway, returning null destroys this object, and its destructor stops
  // whatever had already started.
  std::unique_ptr<RunningVelmora> velmora(new RunningVelmora());
  if (!velmora->launch()) return nullptr;
  return velmora;
}

bool RunningVelmora::launch() {
  sockets_ = testing::start_helper("listen-many", std::to_string(kListeningSockets));
  if (!sockets_) return false;
  // Only errors are logged then: nothing fills the output pipe that nobody reads until the end.
  home_.unset("TARNWICK_LOG");
  core::subprocess::Options options;
  options.extra_env = {"VELMORA_SHELL=browser", std::string("VELMORA_TOKEN=") + kToken};
  auto child = core::subprocess::Child::spawn(VELMORA_PATH, {}, options);
  if (!child) {
    std::printf("velmora did not start: %s\n", child.error().to_string().c_str());
    return false;
  }
  child_.emplace(std::move(*child));
  // A timeout becomes an empty line, which the pattern below rejects like any other unexpected
  // output.
  const std::string line = child_->read_line(testing::patient(std::chrono::seconds(10))).value_or("");
  std::smatch match;
  if (!std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=.*)"))) {
    std::printf("velmora printed no address: \"%s\"\n", line.c_str());
    return false;
  }
  port_ = std::stoi(match[1]);
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_keep_alive(true);
  // As browsers do: otherwise the request's body waits for the server's delayed ACK of its
  // headers, 40 ms that are the client's and not velmora's.
  client_->set_tcp_nodelay(true);
  client_->set_read_timeout(60, 0);
  // Comes last because the thread reads `port_`, which must be set by then.
  watcher_ = std::thread([this] { watch_updates(); });
  return true;
}

RunningVelmora::~RunningVelmora() {
  if (child_) {
    child_->signal(SIGTERM);
    child_->wait(testing::patient(std::chrono::seconds(10)));
  }
  // The event stream ends with the process.
  if (watcher_.joinable()) watcher_.join();
}

httplib::Result RunningVelmora::invoke(const std::string& command, const std::string& body) {
  return client_->Post(("/bridge/invoke/" + command).c_str(), token_header(), body, "application/json");
}

void RunningVelmora::watch_updates() {
  httplib::Client stream("127.0.0.1", port_);
  stream.set_read_timeout(60, 0);
  std::string pending;
  stream.Get("/bridge/events", token_header(), [&](const char* data, std::size_t size) {
    pending.append(data, size);
    // One frame is "event: <name>\ndata: <json>\n\n".
    for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
      if (std::string_view(pending).substr(0, end).starts_with(kUpdateFrame)) {
        std::lock_guard<std::mutex> hold(lock_);
        ++updates_;
        // The prefix is 25 bytes, so a frame whose blank line starts at offset 125 has a 100-byte
        // payload.
        last_update_bytes_ = end - kUpdateFrame.size();
        seen_.notify_all();
      }
      pending.erase(0, end + 2);
    }
    return true;
  });
}

std::size_t RunningVelmora::updates() const {
  std::lock_guard<std::mutex> hold(lock_);
  return updates_;
}

bool RunningVelmora::wait_for_updates(std::size_t count) const {
  std::unique_lock<std::mutex> hold(lock_);
  // The subtraction is unsigned, so a count already reached must give 0 rather than wrap around.
  const std::size_t due = count > updates_ ? count - updates_ : 0;
  const auto patience = testing::patient(std::chrono::seconds(30) + 2 * desktop::kTickPeriod * due);
  return seen_.wait_for(hold, patience, [&] { return updates_ >= count; });
}

std::size_t RunningVelmora::last_update_bytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_update_bytes_;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // An even-sized series gives the upper of its two middle values: of 42, index 21.
  return values[values.size() / 2];
}

}  // namespace tarnwick::bench
