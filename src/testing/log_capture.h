#pragma once

// Log events for tests: kept in memory (`LogCapture`) or written to a real log file in the
// service's line format (`LogFile`). Both install themselves as the process's log sink for
// their lifetime and put the default (info, no sink) back when they go.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.h"

namespace tarnwick::testing {

// Records every event at `level` and above; events may come from any thread.
class LogCapture {
 public:
  explicit LogCapture(core::log::Level level = core::log::Level::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The events under `target` (every event when it is empty), in order.
  std::vector<core::log::Event> events(std::string_view target = {}) const;
  // The messages logged at `level` under `target`, in order.
  std::vector<std::string> messages(core::log::Level level, std::string_view target) const;
  // Waits up to `patience` (scaled for this machine) until `count` events under `target` arrived; returns those there
  // are.
  std::vector<core::log::Event> wait_for(std::string_view target, std::size_t count,
                                         std::chrono::milliseconds patience = std::chrono::seconds(30)) const;
  void clear();

 private:
  class Recorder;
  struct State {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::vector<core::log::Event> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The value of field `name` as text ("<none>" when the event has no such field).
std::string field_text(const core::log::Event& event, std::string_view name);

// Every event at debug level and above goes to a real log file for the life of the object.
class LogFile {
 public:
  explicit LogFile(std::filesystem::path path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The lines without their timestamps ("DEBUG target: message fields"), then empties the file.
  std::vector<std::string> take();

 private:
  std::filesystem::path path_;
};

}  // namespace tarnwick::testing
