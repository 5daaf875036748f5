#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The pages' server-sent event streams: every event goes to every open stream, each with its own
// bounded queue, so that a page that stops reading loses its oldest events instead of holding
// memory or the sender. A frame is built once and shared by every queue: a "port-update" can be
// hundreds of kilobytes.
namespace tarnwick::gui::browser {

class EventStreams {
 public:
  static constexpr std::size_t kQueueLimit = 256;

  class Subscriber {
   public:
    using Frame = std::shared_ptr<const std::string>;

    // The next frame ("event: name\ndata: json\n\n"); null after `patience` or once closed.
    Frame next(std::chrono::milliseconds patience);
    bool closed() const;

   private:
    friend class EventStreams;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Frame> frames_;
    bool closed_ = false;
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
