/*
 * Copies each published event's shared frame pointer into one queue per subscriber, which a writer
 * empties with take() once its waker has called. The set's lock guards the list and is taken
 * before a subscriber's own lock, which guards that queue; taking them in the other order could
 * deadlock. publish() ends a stream whose backlog is too large, and close_all() ends the rest and
 * any that subscribe later.
 */
#include "gui/browser/event_stream.h"

#include <algorithm>

namespace tarnwick::gui::browser {

EventStreams::Subscriber::Frame EventStreams::Subscriber::take() {
  std::lock_guard<std::mutex> hold(lock_);
  // Null means only that nothing waits, not that the stream has ended: frames queued before
  // close_all() can still be taken.
  if (frames_.empty()) return nullptr;
  Frame frame = std::move(frames_.front());
  frames_.pop_front();
  queued_bytes_ -= frame->size();
  return frame;
}

std::size_t EventStreams::Subscriber::queued_bytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return queued_bytes_;
}

// Frames already waiting do not trigger a new waker, so a writer has to try take() once after
// setting it.
void EventStreams::Subscriber::set_waker(std::function<void()> waker) {
  std::lock_guard<std::mutex> hold(lock_);
  waker_ = std::move(waker);
}

void EventStreams::Subscriber::wake() {
  // The call is made on a copy after the lock is released: the mutex is not recursive, so a waker
  // that asked this subscriber for anything would otherwise deadlock.
  std::function<void()> waker;
  {
    std::lock_guard<std::mutex> hold(lock_);
    waker = waker_;
  }
  if (waker) waker();
}

bool EventStreams::Subscriber::closed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return closed_;
}

std::shared_ptr<EventStreams::Subscriber> EventStreams::subscribe() {
  auto subscriber = std::make_shared<Subscriber>();
  std::lock_guard<std::mutex> hold(lock_);
  // No other thread can see the new subscriber yet, so its own lock is not needed. After
  // close_all() it starts closed and is not listed.
  subscriber->closed_ = closed_;
  if (!closed_) subscribers_.push_back(subscriber);
  return subscriber;
}

void EventStreams::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase(subscribers_, subscriber);
}

void EventStreams::publish(std::string_view event, std::string_view json_text) {
  constexpr std::string_view kEvent = "event: ", kData = "\ndata: ", kEnd = "\n\n";
  std::string text;
  text.reserve(kEvent.size() + event.size() + kData.size() + json_text.size() + kEnd.size());
  text.append(kEvent).append(event).append(kData).append(json_text).append(kEnd);
  const auto frame = std::make_shared<const std::string>(std::move(text));
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(subscribers_, [&frame](const std::shared_ptr<Subscriber>& subscriber) {
    bool ended = false;
    {
      std::lock_guard<std::mutex> inner(subscriber->lock_);
      // With 7 MiB waiting, a 2 MiB frame ends the stream; with nothing waiting, even a 9 MiB
      // frame is queued.
      if (!subscriber->frames_.empty() && subscriber->queued_bytes_ + frame->size() > kQueueBytesLimit) {
        // What it holds is dropped now, not when its writer gives up on the client.
        subscriber->frames_.clear();
        subscriber->queued_bytes_ = 0;
        subscriber->closed_ = true;
        ended = true;
      } else {
        // At 256 frames the oldest makes room: after 300 small events numbered from 0, number 44
        // is at the front.
        if (subscriber->frames_.size() >= kQueueLimit) {
          subscriber->queued_bytes_ -= subscriber->frames_.front()->size();
          subscriber->frames_.pop_front();
        }
        subscriber->frames_.push_back(frame);
        subscriber->queued_bytes_ += frame->size();
      }
    }
    // Comes after the inner lock is released, because wake() takes it again. An ended stream is
    // woken too, so that its writer can notice.
    subscriber->wake();
    return ended;
  });
}

void EventStreams::close_all() {
  std::lock_guard<std::mutex> hold(lock_);
  closed_ = true;
  for (const auto& subscriber : subscribers_) {
    {
      std::lock_guard<std::mutex> inner(subscriber->lock_);
      subscriber->closed_ = true;
    }
    subscriber->wake();
  }
  subscribers_.clear();
}

std::size_t EventStreams::count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return subscribers_.size();
}

}  // namespace tarnwick::gui::browser
