#include "daemon/history_writer.h"

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/base/log.h"

namespace tarnwick::daemon {
namespace {

namespace log = core::log;

// The rows are the service's, so their warnings are too.
constexpr std::string_view kTarget = "tarnwick_daemon::service";

void report_unwritten(const core::PortHistoryEntry& row, std::string_view reason) {
  log::warn(kTarget, "写入 port_history(" + row.event_type + ") 失败: " + std::string(reason),
            {{"port", row.port}, {"pid", row.pid}, {"process", row.process_name.value_or("")}});
}

}  // namespace

HistoryWriter::HistoryWriter(std::size_t capacity) : capacity_(capacity) {}

HistoryWriter::~HistoryWriter() { stop(kHistoryStopWait); }

void HistoryWriter::enqueue(std::shared_ptr<core::Database> db, core::PortHistoryEntry row) {
  std::unique_lock guard(lock_);
  std::string refused;
  if (stop_by_) {
    refused = "history writer stopped";
  } else if (queue_.size() >= capacity_) {
    refused = "history queue full";
  } else if (!thread_.joinable()) {
    // Started with the first row rather than with the object, which may be built before the
    // service detaches: a fork keeps no thread but the one that called it.
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      refused = "history writer could not start: " + std::string(error.what());
    }
  }
  if (!refused.empty()) {
    guard.unlock();
    report_unwritten(row, refused);
    return;
  }
  queue_.push_back(Pending{std::move(db), std::move(row)});
  guard.unlock();
  changed_.notify_all();
}

bool HistoryWriter::wait_idle(std::chrono::milliseconds patience) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, patience, [this] { return queue_.empty() && !writing_; });
}

void HistoryWriter::stop(std::chrono::milliseconds patience) {
  {
    std::lock_guard guard(lock_);
    if (!stop_by_) stop_by_ = std::chrono::steady_clock::now() + patience;
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HistoryWriter::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return !queue_.empty() || stop_by_; });
    if (queue_.empty()) return;
    if (stop_by_ && std::chrono::steady_clock::now() >= *stop_by_) {
      std::deque<Pending> left = std::exchange(queue_, {});
      guard.unlock();
      for (const Pending& pending : left) report_unwritten(pending.row, "service stopped before the row was written");
      guard.lock();
      changed_.notify_all();
      return;
    }
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    guard.unlock();
    write(next);
    guard.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

void HistoryWriter::write(const Pending& pending) const {
  auto written =
      core::write_waiting_for_lock([&] { return pending.row.insert(*pending.db); }, [this] { return !stopping_; });
  if (!written) report_unwritten(pending.row, written.error().to_string());
}

}  // namespace tarnwick::daemon
