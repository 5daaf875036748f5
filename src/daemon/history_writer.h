#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/history/database.h"
#include "core/history/records.h"

namespace tarnwick::daemon {

// Rows that may wait for the writer. A batch that would pass them is logged and not written;
// a batch that finds no other one waiting is always taken, however many rows it holds.
inline constexpr std::size_t kHistoryQueueCapacity = 10000;
// How long a stop goes on writing what is queued before it logs the rest.
inline constexpr std::chrono::milliseconds kHistoryStopWait{2000};

// The service's port history on a thread of its own, so that a locked, slow or unopenable
// database never holds up the refresh:
// - each refresh's rows come as one batch, written in one transaction; batches go in the order
//   they were queued, and a write that finds the database locked waits as
//   `core::write_waiting_for_lock` does;
// - after the database failed to open, the thread opens it again on a period until it opens,
//   and keeps it for the service to take up.
// No row is dropped silently: a batch that cannot be queued or whose write finally fails is
// logged once, as one warning with its counts of opened and closed rows.
class HistoryWriter {
 public:
  using Batch = std::vector<core::PortHistoryEntry>;
  // Opens the database, or gives none and logs why.
  using Opener = std::function<std::shared_ptr<core::Database>()>;

  explicit HistoryWriter(std::size_t capacity = kHistoryQueueCapacity);
  // Stops as `stop(kHistoryStopWait)` does.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Queues one refresh's rows for `db` (the database of the moment, so that rows queued before
  // a reload still go to the file they belong to). Returns at once; an empty batch is nothing.
  void enqueue(std::shared_ptr<core::Database> db, Batch rows);

  // Calls `open` on the writer's thread every `period`, the first time one period from now,
  // until it gives a database, which `take_reopened` then hands over. Replaces an earlier
  // retry and a database it opened that was not taken yet.
  void retry_open(Opener open, std::chrono::milliseconds period);
  // The same with the first call at once: a database opened off the caller's thread.
  void open_soon(Opener open, std::chrono::milliseconds retry_period);
  // Ends the retry and forgets a database it opened that was not taken yet: the service
  // opened one itself. An attempt under way runs to its end and is then dropped.
  void cancel_retry();
  // The database a retry opened, once; none before (and after it was taken).
  std::shared_ptr<core::Database> take_reopened();

  // Waits up to `patience` until every batch queued so far was written or reported; whether
  // that happened.
  bool wait_idle(std::chrono::milliseconds patience);

  // Writes what is queued for up to `patience`, then logs every batch still waiting and ends
  // the thread, and with it the retries. A write or an open already under way runs to its end
  // (about one busy time at most). Batches queued afterwards are logged, not written. Later
  // calls do nothing.
  void stop(std::chrono::milliseconds patience);

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    std::shared_ptr<core::Database> db;
    Batch rows;
  };
  struct Retry {
    Opener open;
    std::chrono::milliseconds period;
    Clock::time_point due;
  };

  // `retry_open` with the first call at `first`.
  void schedule_open(Opener open, std::chrono::milliseconds period, Clock::time_point first);
  // Starts the thread unless it runs; why it could not, or nothing. Called under `lock_`.
  std::optional<std::string> start_thread();
  void run();
  // One attempt of the retry, with `guard` released meanwhile.
  void try_open(std::unique_lock<std::mutex>& guard);
  void write(const Pending& pending) const;

  const std::size_t capacity_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  // The rows of the batches in `queue_`.
  std::size_t queued_rows_ = 0;
  bool writing_ = false;
  std::optional<Retry> retry_;
  // Counts `retry_open` and `cancel_retry` calls, so that an attempt under way can tell that
  // its retry was replaced or ended meanwhile.
  std::uint64_t retry_generation_ = 0;
  std::shared_ptr<core::Database> reopened_;
  // Set by `stop`: batches are written until then, and no longer retried.
  std::optional<Clock::time_point> stop_by_;
  std::atomic<bool> stopping_ = false;
  // Started by the first batch or retry rather than with the object, which may be built before
  // the service detaches: a fork keeps no thread but the one that called it.
  std::thread thread_;
};

}  // namespace tarnwick::daemon
