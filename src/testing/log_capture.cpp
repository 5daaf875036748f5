/*
 * Redirects the program's log for the length of a test, either into memory or into a file. In
 * memory, the installed sink appends each event to a state shared with the capture and wakes
 * waiters, while the readers copy events out under the same lock. Both destructors put back level
 * Info and a null sink rather than what was there before, so two of these objects should not
 * overlap.
 */
#include "testing/log_capture.h"

#include <fstream>
#include <variant>

#include "testing/patience.h"

namespace tarnwick::testing {

namespace log = core::log;

class LogCapture::Recorder : public log::Sink {
 public:
  explicit Recorder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void write(const log::Event& event) override {
    std::lock_guard guard(state_->lock);
    state_->events.push_back(event);
    state_->changed.notify_all();
  }

 private:
  // Shared ownership keeps the state valid for as long as the sink exists, even past the capture.
  std::shared_ptr<State> state_;
};

LogCapture::LogCapture(log::Level level) {
  log::reset_for_testing(log::Filter(level), std::make_unique<Recorder>(state_));
}

LogCapture::~LogCapture() { log::reset_for_testing(log::Filter(log::Level::Info), nullptr); }

std::vector<log::Event> LogCapture::events(std::string_view target) const {
  std::lock_guard guard(state_->lock);
  std::vector<log::Event> out;
  for (const auto& event : state_->events) {
    // An empty target selects every event.
    if (target.empty() || event.target == target) out.push_back(event);
  }
  return out;
}

std::vector<std::string> LogCapture::messages(log::Level level, std::string_view target) const {
  std::vector<std::string> out;
  for (const auto& event : events(target)) {
    if (event.level == level) out.push_back(event.message);
  }
  return out;
}

std::vector<log::Event> LogCapture::wait_for(std::string_view target, std::size_t count,
                                             std::chrono::milliseconds patience) const {
  // Takes no lock itself: `wait_for` on the condition variable calls it with the lock already
  // held.
  const auto arrived = [&] {
    std::size_t n = 0;
    for (const auto& event : state_->events) n += event.target == target ? 1 : 0;
    return n >= count;
  };
  {
    std::unique_lock guard(state_->lock);
    // The outcome is dropped, so after a timeout the caller gets fewer than `count` events and
    // must check the size; it may also get more.
    state_->changed.wait_for(guard, patient(patience), arrived);
  }
  return events(target);
}

void LogCapture::clear() {
  std::lock_guard guard(state_->lock);
  state_->events.clear();
}

std::string field_text(const log::Event& event, std::string_view name) {
  for (const log::Field& field : event.fields) {
    if (field.name != name) continue;
    // Numbers and flags become text, so a test compares strings only: -3 gives "-3" and a true
    // flag "true".
    if (const auto* text = std::get_if<std::string>(&field.value)) return *text;
    if (const auto* number = std::get_if<std::int64_t>(&field.value)) return std::to_string(*number);
    if (const auto* number = std::get_if<std::uint64_t>(&field.value)) return std::to_string(*number);
    if (const auto* flag = std::get_if<bool>(&field.value)) return *flag ? "true" : "false";
  }
  return "<none>";
}

LogFile::LogFile(std::filesystem::path path) : path_(std::move(path)) {
  log::reset_for_testing(log::Filter(log::Level::Debug), log::file_sink(path_));
}

LogFile::~LogFile() { log::reset_for_testing(log::Filter(log::Level::Info), nullptr); }

// Lines written between the reading and the emptying are lost, so logging must have settled before
// this call.
std::vector<std::string> LogFile::take() {
  std::vector<std::string> lines;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) {
    const std::size_t level = line.find(' ');
    // Drops the first word and the spaces after it: "12:00  INFO ready" becomes "INFO ready". A
    // line without a space is kept whole.
    lines.push_back(level == std::string::npos ? line : line.substr(line.find_first_not_of(' ', level)));
  }
  std::ofstream(path_, std::ios::trunc).close();  // empties the file for the next take
  return lines;
}

}  // namespace tarnwick::testing
