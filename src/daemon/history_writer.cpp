/*
 * Runs one background thread that writes batches of history rows and retries opening the database.
 * Callers change the queue, the retry and the stop deadline under one mutex and then signal a
 * condition variable; the thread's loop looks at that state afresh after each wake-up or piece of
 * work. The lock is released around writes, opens and the logging of lost rows, so callers do not
 * wait for the disk. A reopened database is parked until the owner takes it.
 */
#include "daemon/history_writer.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "core/base/log.h"

namespace tarnwick::daemon {
namespace {

namespace log = core::log;

// The rows are the service's, so their warnings are too.
constexpr std::string_view kTarget = "tarnwick_daemon::service";

// One line for the whole batch: a refresh that loses a thousand rows says so once.
void report_unwritten(const HistoryWriter::Batch& rows, std::string_view reason) {
  // A row whose type is neither opened nor closed adds to neither count.
  std::size_t opened = 0;
  std::size_t closed = 0;
  for (const core::PortHistoryEntry& row : rows) {
    if (row.event_type == core::port_event_name(core::PortEventKind::Opened)) ++opened;
    if (row.event_type == core::port_event_name(core::PortEventKind::Closed)) ++closed;
  }
  log::warn(kTarget, "写入 port_history 失败: " + std::string(reason), {{"opened", opened}, {"closed", closed}});
}

}  // namespace

HistoryWriter::HistoryWriter(std::size_t capacity) : capacity_(capacity) {}

HistoryWriter::~HistoryWriter() { stop(kHistoryStopWait); }

std::optional<std::string> HistoryWriter::start_thread() {
  // Stays joinable until stop joins it, so repeated calls start one thread. After a stop the
  // callers return or refuse before they get here.
  if (thread_.joinable()) return std::nullopt;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    return "history writer could not start: " + std::string(error.what());
  }
  return std::nullopt;
}

void HistoryWriter::enqueue(std::shared_ptr<core::Database> db, Batch rows) {
  if (rows.empty()) return;
  std::unique_lock guard(lock_);
  std::optional<std::string> refused;
  // The limit counts waiting rows, not the batch being written. With a capacity of 10000 and 9990
  // rows waiting, a batch of 10 fits and one of 20 is refused; with an empty queue even 20000 rows
  // are taken.
  if (stop_by_) {
    refused = "history writer stopped";
  } else if (!queue_.empty() && queued_rows_ + rows.size() > capacity_) {
    refused = "history queue full";
  } else {
    refused = start_thread();
  }
  if (refused) {
    guard.unlock();
    report_unwritten(rows, *refused);
    return;
  }
  // Counted before the rows are moved into the queue, which leaves the vector without its size.
  queued_rows_ += rows.size();
  queue_.push_back(Pending{std::move(db), std::move(rows)});
  guard.unlock();
  changed_.notify_all();
}

void HistoryWriter::retry_open(Opener open, std::chrono::milliseconds period) {
  schedule_open(std::move(open), period, Clock::now() + period);
}

void HistoryWriter::open_soon(Opener open, std::chrono::milliseconds retry_period) {
  schedule_open(std::move(open), retry_period, Clock::now());
}

void HistoryWriter::schedule_open(Opener open, std::chrono::milliseconds period, Clock::time_point first) {
  std::unique_lock guard(lock_);
  if (stop_by_) return;
  if (std::optional<std::string> failed = start_thread()) {
    guard.unlock();
    log::error(kTarget, "History database will not be opened again: " + *failed);
    return;
  }
  // Makes an attempt that is under way right now discard its result.
  ++retry_generation_;
  retry_ = Retry{std::move(open), period, first};
  // Holds the replaced database past the unlock, so that if this is the last reference, it is
  // closed without the lock held.
  std::shared_ptr<core::Database> dropped = std::exchange(reopened_, nullptr);
  guard.unlock();
  changed_.notify_all();
}

void HistoryWriter::cancel_retry() {
  std::unique_lock guard(lock_);
  ++retry_generation_;
  retry_.reset();
  std::shared_ptr<core::Database> dropped = std::exchange(reopened_, nullptr);
  guard.unlock();
  changed_.notify_all();
}

std::shared_ptr<core::Database> HistoryWriter::take_reopened() {
  std::lock_guard guard(lock_);
  return std::exchange(reopened_, nullptr);
}

bool HistoryWriter::wait_idle(std::chrono::milliseconds patience) {
  std::unique_lock guard(lock_);
  // The thread takes a batch off the queue before writing it, so an empty queue alone does not
  // mean the rows are written.
  return changed_.wait_for(guard, patience, [this] { return queue_.empty() && !writing_; });
}

void HistoryWriter::stop(std::chrono::milliseconds patience) {
  {
    std::lock_guard guard(lock_);
    // The first call fixes the deadline; a later one, such as the destructor's, does not extend
    // it.
    if (!stop_by_) stop_by_ = Clock::now() + patience;
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined with the lock released, because the thread needs it to finish.
  if (thread_.joinable()) thread_.join();
}

void HistoryWriter::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    // Tested before anything else, so once a stop is set the loop either writes another batch or
    // ends here, and never goes to wait.
    if (stop_by_ && (queue_.empty() || Clock::now() >= *stop_by_)) {
      std::deque<Pending> left = std::exchange(queue_, {});
      queued_rows_ = 0;
      guard.unlock();
      for (const Pending& pending : left)
        report_unwritten(pending.rows, "service stopped before the rows were written");
      guard.lock();
      // The queue is empty now, which may be what a wait_idle call is waiting for.
      changed_.notify_all();
      return;
    }
    // A due open goes ahead of queued batches, so a steady flow of rows cannot hold it off.
    if (!stop_by_ && retry_ && Clock::now() >= retry_->due) {
      try_open(guard);
      continue;
    }
    if (queue_.empty()) {
      if (retry_) {
        // Waking early or without cause does no harm, since the loop checks every condition again.
        changed_.wait_until(guard, retry_->due);
      } else {
        changed_.wait(guard);
      }
      continue;
    }
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    queued_rows_ -= next.rows.size();
    writing_ = true;
    guard.unlock();
    write(next);
    guard.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

void HistoryWriter::try_open(std::unique_lock<std::mutex>& guard) {
  const std::uint64_t generation = retry_generation_;
  // A copy, because retry_ may be replaced or cleared while the lock is released.
  const Opener open = retry_->open;
  // Set before the open, so the period runs from start to start: with 5 seconds and an open that
  // takes 2, the next is due 3 seconds after it returns.
  retry_->due = Clock::now() + retry_->period;
  guard.unlock();
  std::shared_ptr<core::Database> db = open();
  guard.lock();
  // After a failed open the retry stays in place with its new due time; after a change of
  // generation, retry_ belongs to a later call or is gone and must not be touched.
  if (!db || generation != retry_generation_) return;
  reopened_ = std::move(db);
  retry_.reset();
}

void HistoryWriter::write(const Pending& pending) const {
  // The second function ends the waiting for a locked database once a stop begins. It reads an
  // atomic because the lock is not held here.
  auto written = core::write_waiting_for_lock(
      [&] { return core::PortHistoryEntry::insert_all(*pending.db, pending.rows); }, [this] { return !stopping_; });
  if (!written) report_unwritten(pending.rows, written.error().to_string());
}

}  // namespace tarnwick::daemon
