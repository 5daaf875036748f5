#include "core/webhook/workers.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/log.h"

namespace tarnwick::core {

namespace {
constexpr std::string_view kTarget = "tarnwick_core::webhook";
}  // namespace

namespace detail {

struct WorkerState {
  WorkerState(std::size_t workers, std::size_t capacity) : worker_count(workers), queue_capacity(capacity) {}

  const std::size_t worker_count;
  const std::size_t queue_capacity;

  std::mutex lock;
  std::condition_variable work;  // a job arrived, or the owner went away
  std::condition_variable idle;  // a job ended
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;  // started and not yet ended
  std::size_t waiting = 0;  // threads waiting for a job
  std::size_t running = 0;  // jobs taken from the queue and not yet ended
  bool stopping = false;
};

}  // namespace detail

namespace {

void run(std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& error) {
    log::error(kTarget, "Webhook 投递意外中止", {{"error", std::string(error.what())}});
  }
}

// One worker: takes jobs until its owner goes away. The state it holds outlives the owner.
void work(const std::shared_ptr<detail::WorkerState>& state) {
  std::unique_lock lock(state->lock);
  for (;;) {
    ++state->waiting;
    state->work.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    --state->waiting;
    if (state->stopping) break;
    std::function<void()> job = std::move(state->queue.front());
    state->queue.pop_front();
    ++state->running;
    lock.unlock();
    run(job);
    job = nullptr;  // what the job held goes before it counts as ended
    lock.lock();
    --state->running;
    state->idle.notify_all();
  }
  --state->threads;
}

}  // namespace

WebhookWorkers::WebhookWorkers(std::size_t worker_count, std::size_t queue_capacity)
    : state_(std::make_shared<detail::WorkerState>(std::max<std::size_t>(worker_count, 1), queue_capacity)) {}

WebhookWorkers::~WebhookWorkers() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->work.notify_all();
  state_->idle.notify_all();
  if (!dropped.empty()) {
    log::warn(kTarget, "Webhook 投递未开始即被取消", {{"dropped", dropped.size()}});
  }
}

const std::shared_ptr<WebhookWorkers>& WebhookWorkers::shared() {
  static const auto* const workers = new std::shared_ptr<WebhookWorkers>(std::make_shared<WebhookWorkers>());
  return *workers;
}

bool WebhookWorkers::try_post(std::function<void()> job) {
  detail::WorkerState& state = *state_;
  std::unique_lock lock(state.lock);
  if (state.queue.size() >= state.queue_capacity) return false;
  state.queue.push_back(std::move(job));
  // A new thread only when the waiting ones cannot take every queued job.
  if (state.queue.size() <= state.waiting || state.threads >= state.worker_count) {
    lock.unlock();
    state.work.notify_one();
    return true;
  }

  ++state.threads;
  try {
    std::thread(work, state_).detach();
  } catch (const std::system_error& error) {
    --state.threads;
    log::error(kTarget, "Webhook 投递线程无法启动", {{"error", std::string(error.what())}});
    // Other workers take the job in turn; without any it would never run.
    if (state.threads == 0) {
      std::function<void()> unrun = std::move(state.queue.back());
      state.queue.pop_back();
      lock.unlock();
      return false;
    }
  }
  return true;
}

bool WebhookWorkers::wait_idle(std::chrono::milliseconds limit) const {
  detail::WorkerState& state = *state_;
  std::unique_lock lock(state.lock);
  return state.idle.wait_for(lock, limit, [&] { return state.queue.empty() && state.running == 0; });
}

std::size_t WebhookWorkers::worker_count() const { return state_->worker_count; }
std::size_t WebhookWorkers::queue_capacity() const { return state_->queue_capacity; }

}  // namespace tarnwick::core
