#pragma once

#include <algorithm>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// A broadcast channel for coroutines: every receiver sees every message sent after it
// subscribed. The channel keeps the last `capacity` messages; a receiver that falls further
// behind is told how many it lost and goes on with the oldest message still held, so a slow
// receiver never holds up the sender or the other receivers. Senders and receivers may live
// on any threads.
namespace tarnwick::ipc {

template <typename T>
struct Received {
  enum class Status { Message, Lagged, Closed };
  Status status = Status::Closed;
  std::shared_ptr<const T> message;  // with `Message`
  std::uint64_t skipped = 0;         // with `Lagged`
};

namespace broadcast_detail {

// Wakes one waiting receiver; holds at most one pending wake-up.
using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

struct ReceiverSlot {
  std::uint64_t next = 0;  // sequence number of the next message to take
  bool closed = false;
  bool waiting = false;
  std::shared_ptr<Signal> signal;

  void wake() {
    if (waiting) {
      waiting = false;
      signal->try_send(asio::error_code(), true);
    }
  }
};

template <typename T>
struct State {
  explicit State(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {}

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<std::shared_ptr<const T>> held;  // the newest `capacity` messages
  std::uint64_t next_seq = 0;                 // sequence number of the next message sent
  std::size_t senders = 0;
  std::vector<std::shared_ptr<ReceiverSlot>> receivers;

  std::uint64_t oldest_seq() const { return next_seq - held.size(); }
};

}  // namespace broadcast_detail

template <typename T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;

  ~BroadcastReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    std::erase(state_->receivers, slot_);
  }

  // The next message, the number of messages lost by lagging, or `Closed` once every sender
  // is gone (after the held messages) or `close` was called. One call at a time.
  asio::awaitable<Received<T>> recv() {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      std::shared_ptr<broadcast_detail::Signal> signal;
      {
        std::lock_guard lock(state_->mutex);
        Received<T> out;
        const std::uint64_t oldest = state_->oldest_seq();
        if (slot_->closed) {
          co_return out;
        }
        if (slot_->next < oldest) {
          out.status = Received<T>::Status::Lagged;
          out.skipped = oldest - slot_->next;
          slot_->next = oldest;
          co_return out;
        }
        if (slot_->next < state_->next_seq) {
          out.status = Received<T>::Status::Message;
          out.message = state_->held[static_cast<std::size_t>(slot_->next - oldest)];
          ++slot_->next;
          co_return out;
        }
        if (state_->senders == 0) co_return out;
        if (!slot_->signal) slot_->signal = std::make_shared<broadcast_detail::Signal>(executor, 1);
        slot_->waiting = true;
        signal = slot_->signal;
      }
      co_await signal->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    }
  }

  // Ends this receiver: a pending and every later `recv` returns `Closed`. Thread-safe.
  void close() {
    std::lock_guard lock(state_->mutex);
    slot_->closed = true;
    slot_->wake();
  }

 private:
  template <typename>
  friend class Broadcast;

  explicit BroadcastReceiver(std::shared_ptr<broadcast_detail::State<T>> state)
      : state_(std::move(state)), slot_(std::make_shared<broadcast_detail::ReceiverSlot>()) {
    std::lock_guard lock(state_->mutex);
    slot_->next = state_->next_seq;
    state_->receivers.push_back(slot_);
  }

  std::shared_ptr<broadcast_detail::State<T>> state_;
  std::shared_ptr<broadcast_detail::ReceiverSlot> slot_;
};

// The sending side; copies share one channel, which closes when the last copy is gone.
template <typename T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<broadcast_detail::State<T>>(capacity)) {
    state_->senders = 1;
  }
  Broadcast(const Broadcast& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  // A move hands the sender over: the count stays, and the moved-from copy holds nothing.
  Broadcast(Broadcast&& other) noexcept = default;
  // Copy and swap: the argument already counts as a sender, and the old channel is let go by it.
  Broadcast& operator=(Broadcast other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Broadcast() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      for (auto& slot : state_->receivers) slot->wake();
    }
  }

  // Hands the message to every current receiver and returns how many there are; with none
  // the message is dropped and 0 returned.
  std::size_t send(T message) const {
    auto shared = std::make_shared<const T>(std::move(message));
    std::lock_guard lock(state_->mutex);
    if (state_->receivers.empty()) return 0;
    state_->held.push_back(std::move(shared));
    if (state_->held.size() > state_->capacity) state_->held.pop_front();
    ++state_->next_seq;
    for (auto& slot : state_->receivers) slot->wake();
    return state_->receivers.size();
  }

  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

 private:
  std::shared_ptr<broadcast_detail::State<T>> state_;
};

}  // namespace tarnwick::ipc
