#include "gui/browser/event_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::gui::browser {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::string payload(std::size_t bytes) { return "\"" + std::string(bytes, 'x') + "\""; }

// A page that never reads holds at most the byte bound in waiting frames, and its stream ends
// once a frame would pass it; one that reads keeps its stream whatever the sizes.
TEST(EventStreams, AStreamThatStopsReadingIsEndedAtItsByteBound) {
  struct Case {
    std::size_t frame_bytes;
    int frames;
    bool reads;
    bool ended;
  };
  const Case cases[] = {
      {kMiB, 64, false, true},
      {EventStreams::kQueueBytesLimit / 2 - 64, 2, false, false},
      {EventStreams::kQueueBytesLimit / 2, 3, false, true},
      // One event larger than the bound still reaches a stream with nothing waiting.
      {EventStreams::kQueueBytesLimit + kMiB, 1, false, false},
      {EventStreams::kQueueBytesLimit + kMiB, 8, true, false},
      {kMiB, 64, true, false},
  };
  for (const Case& c : cases) {
    EventStreams streams;
    auto subscriber = streams.subscribe();
    std::size_t most_waiting = 0;
    for (int i = 0; i < c.frames; ++i) {
      streams.publish("port-update", payload(c.frame_bytes));
      most_waiting = std::max(most_waiting, subscriber->queued_bytes());
      if (c.reads) EXPECT_TRUE(subscriber->take());
    }
    const std::string shown = std::to_string(c.frame_bytes) + " x " + std::to_string(c.frames);
    EXPECT_EQ(subscriber->closed(), c.ended) << shown;
    EXPECT_EQ(streams.count(), c.ended ? 0u : 1u) << shown;
    EXPECT_LE(most_waiting, std::max(EventStreams::kQueueBytesLimit, c.frame_bytes + 64)) << shown;
    // An ended stream lets go of its frames at once.
    if (c.ended) EXPECT_EQ(subscriber->queued_bytes(), 0u) << shown;
  }
}

TEST(EventStreams, ManySmallEventsDropTheOldestAndKeepTheStream) {
  EventStreams streams;
  auto subscriber = streams.subscribe();
  for (int i = 0; i < 300; ++i) streams.publish("tick", std::to_string(i));
  EXPECT_FALSE(subscriber->closed());
  EXPECT_EQ(*subscriber->take(), "event: tick\ndata: 44\n\n");
}

}  // namespace
}  // namespace tarnwick::gui::browser
