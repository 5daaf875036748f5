#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/history/database.h"
#include "core/history/records.h"

namespace tarnwick::daemon {

// Rows that may wait for the writer; a row beyond them is logged and not written.
inline constexpr std::size_t kHistoryQueueCapacity = 10000;
// How long a stop goes on writing what is queued before it logs the rest.
inline constexpr std::chrono::milliseconds kHistoryStopWait{2000};

// Writes port history rows on a thread of its own, one at a time in the order they were
// queued, so that a locked or slow database never holds up the refresh that produced them.
// A write that finds the database locked waits as `core::write_waiting_for_lock` does. No row is
// dropped silently: a row that cannot be queued or whose write finally fails is
// logged as a warning with its port, pid, process and event.
class HistoryWriter {
 public:
  explicit HistoryWriter(std::size_t capacity = kHistoryQueueCapacity);
  // Stops as `stop(kHistoryStopWait)` does.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Queues `row` for `db` (the database of the moment, so that rows queued before a reload
  // still go to the file they belong to). Returns at once.
  void enqueue(std::shared_ptr<core::Database> db, core::PortHistoryEntry row);

  // Waits up to `patience` until every row queued so far was written or reported; whether
  // that happened.
  bool wait_idle(std::chrono::milliseconds patience);

  // Writes what is queued for up to `patience`, then logs every row still waiting and ends
  // the thread. A write already under way runs to its end (at most one busy time). Rows
  // queued afterwards are logged, not written. Later calls do nothing.
  void stop(std::chrono::milliseconds patience);

 private:
  struct Pending {
    std::shared_ptr<core::Database> db;
    core::PortHistoryEntry row;
  };

  void run();
  void write(const Pending& pending) const;

  const std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  bool writing_ = false;
  // Set by `stop`: rows are written until then, and no longer retried.
  std::optional<std::chrono::steady_clock::time_point> stop_by_;
  std::atomic<bool> stopping_ = false;
  // Started by the first row; a row that cannot start it is reported.
  std::thread thread_;
};

}  // namespace tarnwick::daemon
