#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

// The threads that webhook deliveries run on: a fixed number of workers over a bounded queue.
namespace tarnwick::core {

namespace detail {
struct WorkerState;
}  // namespace detail

class WebhookWorkers {
 public:
  // A delivery to a receiver that hangs holds its worker for four attempt time-outs and the
  // retry waits (47 s with the fixed settings); four workers let the other webhooks go on
  // while a few deliveries hang, without a thread per event.
  static constexpr std::size_t kWorkerCount = 4;
  // Room for a burst of port changes (a container stack coming up, a build restarting its
  // servers) times a few webhooks; beyond it a delivery is dropped rather than kept for a
  // receiver that is already far behind.
  static constexpr std::size_t kQueueCapacity = 256;

  // Workers are started as jobs arrive, up to `worker_count` (at least one), and then stay.
  explicit WebhookWorkers(std::size_t worker_count = kWorkerCount, std::size_t queue_capacity = kQueueCapacity);
  // Never waits: queued jobs are dropped, running jobs end on their own and their threads with
  // them. The threads own what they share with this object, so none of it dangles.
  ~WebhookWorkers();
  WebhookWorkers(const WebhookWorkers&) = delete;
  WebhookWorkers& operator=(const WebhookWorkers&) = delete;

  // The workers every webhook service of the process shares, so that services replaced by a
  // settings reload add no threads, and queued deliveries outlive the service that queued
  // them. Never torn down: deliveries may still be in flight while the process exits.
  static const std::shared_ptr<WebhookWorkers>& shared();

  // Queues `job` for the next free worker. False, and the job is dropped, when the queue is
  // full or no worker thread can be started.
  bool try_post(std::function<void()> job);

  // Waits up to `limit` until no job is queued or running; true when that happened.
  bool wait_idle(std::chrono::milliseconds limit) const;

  std::size_t worker_count() const;
  std::size_t queue_capacity() const;

 private:
  std::shared_ptr<detail::WorkerState> state_;
};

}  // namespace tarnwick::core
