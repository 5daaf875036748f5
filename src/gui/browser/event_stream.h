#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The pages' server-sent event streams: every event goes to every open stream, each with its own
// bounded queue, so that a page that stops reading loses its oldest events instead of holding
// memory or the sender, and a stream whose waiting frames pass a size in bytes is ended: a page
// may emit large payloads, and frames that only a stalled stream still holds are memory held for
// nobody. A frame is built once and shared by every queue: a "port-update" can be hundreds of
// kilobytes. The writer of a stream takes frames without blocking and is woken when more come,
// so an open stream holds no thread.
namespace tarnwick::gui::browser {

class EventStreams {
 public:
  static constexpr std::size_t kQueueLimit = 256;
  // A stream whose waiting frames would pass this many bytes is ended. A frame always enters an
  // empty queue, so that one large event never ends a stream that reads.
  static constexpr std::size_t kQueueBytesLimit = 8 * 1024 * 1024;

  class Subscriber {
   public:
    using Frame = std::shared_ptr<const std::string>;

    // The oldest waiting frame ("event: name\ndata: json\n\n"); null when none waits.
    Frame take();
    // The bytes of the frames waiting.
    std::size_t queued_bytes() const;
    bool closed() const;
    // Called, without the subscriber's lock, after each frame and at the close; it must not block
    // or call back into the streams.
    void set_waker(std::function<void()> waker);

   private:
    friend class EventStreams;
    void wake();

    mutable std::mutex lock_;
    std::deque<Frame> frames_;
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;
    std::function<void()> waker_;
  };

  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);

  // One frame to every stream.
  void publish(std::string_view event, std::string_view json_text);
  // Ends every stream.
  void close_all();
  std::size_t count() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  bool closed_ = false;
};

}  // namespace tarnwick::gui::browser
