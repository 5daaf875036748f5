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
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// A broadcast channel for coroutines: every receiver sees every message sent after it
// subscribed that it selects (all of them unless it says otherwise). Each receiver holds at
// most `capacity` messages it has yet to take; a receiver that falls further behind is told
// how many it lost and goes on with the oldest message still held, so a slow receiver never
// holds up the sender or the other receivers. A message is shared by the receivers that hold
// it and freed when the last has taken it; one that no receiver selects is not kept at all.
// Senders and receivers may live on any threads.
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

template <typename T>
struct ReceiverSlot {
  std::deque<std::shared_ptr<const T>> held;  // sent to this receiver, not yet taken
  std::uint64_t skipped = 0;                  // lost since the last receive
  std::function<bool(const T&)> selects;      // empty: every message
  bool closed = false;
  bool waiting = false;
  std::shared_ptr<Signal> signal;

  bool wants(const T& message) const { return !closed && (!selects || selects(message)); }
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

  // Hands one message to every receiver that selects it; the number that took it.
  std::size_t deliver(const std::shared_ptr<const T>& message) {
    std::size_t taken = 0;
    for (auto& slot : receivers) {
      if (!slot->wants(*message)) continue;
      if (slot->held.size() >= capacity) {
        slot->held.pop_front();
        ++slot->skipped;
      }
      slot->held.push_back(message);
      slot->wake();
      ++taken;
    }
    return taken;
  }

  std::mutex mutex;
  std::size_t capacity;  // grows to the largest batch sent
  std::size_t senders = 0;
  std::vector<std::shared_ptr<ReceiverSlot<T>>> receivers;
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
        if (slot_->closed) co_return out;
        if (slot_->skipped > 0) {
          out.status = Received<T>::Status::Lagged;
          out.skipped = std::exchange(slot_->skipped, 0);
          co_return out;
        }
        if (!slot_->held.empty()) {
          out.status = Received<T>::Status::Message;
          out.message = std::move(slot_->held.front());
          slot_->held.pop_front();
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

  // Without waiting, moves onto `out` the held messages from the oldest on for as long as
  // `belongs` answers true for them: the rest of a batch whose first message `recv` gave. Takes
  // none once messages were lost since the last `recv`, which reports that first. One call at a
  // time with `recv`.
  template <typename Predicate>
  void take_while(Predicate belongs, std::vector<std::shared_ptr<const T>>& out) {
    std::lock_guard lock(state_->mutex);
    if (slot_->skipped > 0) return;
    while (!slot_->held.empty() && belongs(*slot_->held.front())) {
      out.push_back(std::move(slot_->held.front()));
      slot_->held.pop_front();
    }
  }

  // From now on only messages for which `selects` answers true are handed to this receiver
  // (it is called under the channel's lock, on the sender's thread). Messages held already
  // stay. Thread-safe.
  void select(std::function<bool(const T&)> selects) {
    std::lock_guard lock(state_->mutex);
    slot_->selects = std::move(selects);
  }

  // Ends this receiver: a pending and every later `recv` returns `Closed`, and what it held
  // is let go. Thread-safe.
  void close() {
    std::lock_guard lock(state_->mutex);
    slot_->closed = true;
    slot_->held.clear();
    slot_->wake();
  }

 private:
  template <typename>
  friend class Broadcast;

  explicit BroadcastReceiver(std::shared_ptr<broadcast_detail::State<T>> state)
      : state_(std::move(state)), slot_(std::make_shared<broadcast_detail::ReceiverSlot<T>>()) {
    std::lock_guard lock(state_->mutex);
    state_->receivers.push_back(slot_);
  }

  std::shared_ptr<broadcast_detail::State<T>> state_;
  std::shared_ptr<broadcast_detail::ReceiverSlot<T>> slot_;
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

  // Hands the message to every receiver that selects it and returns how many took it; with
  // none the message is dropped and 0 returned.
  std::size_t send(T message) const {
    auto shared = std::make_shared<const T>(std::move(message));
    std::lock_guard lock(state_->mutex);
    return state_->deliver(shared);
  }

  // Sends `batch` in its order, at once. The capacity grows to the batch's size first, so that
  // a receiver that keeps up with the batches never loses one of their messages. Returns the
  // number of messages taken, summed over the receivers.
  std::size_t send_all(std::vector<T> batch) const {
    std::vector<std::shared_ptr<const T>> shared;
    shared.reserve(batch.size());
    for (T& message : batch) shared.push_back(std::make_shared<const T>(std::move(message)));
    std::lock_guard lock(state_->mutex);
    state_->capacity = std::max(state_->capacity, shared.size());
    std::size_t taken = 0;
    for (const auto& message : shared) taken += state_->deliver(message);
    return taken;
  }

  // Whether some receiver would take `message` now: a sender may skip building what nobody
  // selects.
  bool selected(const T& message) const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->receivers.begin(), state_->receivers.end(),
                       [&](const auto& slot) { return slot->wants(message); });
  }

  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  std::size_t capacity() const {
    std::lock_guard lock(state_->mutex);
    return state_->capacity;
  }

 private:
  std::shared_ptr<broadcast_detail::State<T>> state_;
};

}  // namespace tarnwick::ipc
