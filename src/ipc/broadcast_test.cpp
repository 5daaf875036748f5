#include "ipc/broadcast.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace tarnwick::ipc {
namespace {

using Status = Received<int>::Status;

// Runs one receive to completion on a private event loop.
template <typename T>
Received<T> receive(BroadcastReceiver<T>& receiver) {
  asio::io_context io;
  Received<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await receiver.recv(); }, asio::detached);
  io.run();
  return out;
}

TEST(BroadcastTest, EveryReceiverSeesWhatWasSentAfterItSubscribed) {
  Broadcast<int> channel(4);
  EXPECT_EQ(channel.send(0), 0u);  // nobody listens: dropped
  auto first = channel.subscribe();
  EXPECT_EQ(channel.send(1), 1u);
  auto second = channel.subscribe();
  EXPECT_EQ(channel.send(2), 2u);
  EXPECT_EQ(*receive(first).message, 1);
  EXPECT_EQ(*receive(first).message, 2);
  EXPECT_EQ(*receive(second).message, 2);
}

TEST(BroadcastTest, ALaggingReceiverSkipsToTheOldestHeld) {
  Broadcast<int> channel(256);
  auto receiver = channel.subscribe();
  for (int i = 0; i < 300; ++i) channel.send(i);
  Received<int> lag = receive(receiver);
  EXPECT_EQ(lag.status, Status::Lagged);
  EXPECT_EQ(lag.skipped, 44u);
  for (int i = 44; i < 300; ++i) ASSERT_EQ(*receive(receiver).message, i);
}

TEST(BroadcastTest, ClosesAfterTheLastSenderOrOnRequest) {
  auto channel = std::make_unique<Broadcast<int>>(2);
  auto receiver = channel->subscribe();
  {
    Broadcast<int> copy = *channel;
    copy.send(7);
  }
  // A sender moved away still counts once: its moved-from husk closes nothing.
  auto moved = std::make_unique<Broadcast<int>>(std::move(*channel));
  channel.reset();
  moved->send(8);
  moved.reset();
  EXPECT_EQ(*receive(receiver).message, 7);  // held messages still arrive
  EXPECT_EQ(*receive(receiver).message, 8);
  EXPECT_EQ(receive(receiver).status, Status::Closed);

  Broadcast<int> open(2);
  auto closed = open.subscribe();
  closed.close();
  open.send(1);
  EXPECT_EQ(receive(closed).status, Status::Closed);
}

TEST(BroadcastTest, AWaitingReceiverWakesForASendFromAnotherThread) {
  // The receiver's wake-up channel belongs to the context it waited on, so the context must
  // outlive it.
  asio::io_context io;
  Broadcast<int> channel(2);
  auto receiver = channel.subscribe();
  Received<int> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await receiver.recv(); }, asio::detached);
  io.run_one();  // the receive is now waiting
  std::thread sender([&] { channel.send(5); });
  io.run();
  sender.join();
  EXPECT_EQ(*out.message, 5);
}

TEST(BroadcastTest, ABatchAlwaysFitsSoAReceiverThatKeepsUpLosesNone) {
  Broadcast<int> channel(4);
  auto receiver = channel.subscribe();
  std::vector<int> batch(1000);
  for (int i = 0; i < 1000; ++i) batch[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(channel.send_all(batch), 1000u);
  EXPECT_EQ(channel.capacity(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    Received<int> got = receive(receiver);
    ASSERT_EQ(got.status, Status::Message) << i;
    ASSERT_EQ(*got.message, i);
  }
  // The capacity stays grown: a later, smaller batch behind an unread one still fits.
  EXPECT_EQ(channel.send_all(std::vector<int>(600, 1)), 600u);
  EXPECT_EQ(channel.send_all(std::vector<int>(400, 2)), 400u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(receive(receiver).status, Status::Message) << i;
}

TEST(BroadcastTest, TakeWhileTakesTheHeldRunThatBelongsAndNothingPastALoss) {
  Broadcast<int> channel(4);
  auto receiver = channel.subscribe();
  std::vector<std::shared_ptr<const int>> taken;
  receiver.take_while([](int) { return true; }, taken);
  EXPECT_TRUE(taken.empty()) << "nothing held";

  channel.send_all({1, 2, 3});
  ASSERT_EQ(*receive(receiver).message, 1);
  receiver.take_while([](int n) { return n < 3; }, taken);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(*taken[0], 2);
  EXPECT_EQ(*receive(receiver).message, 3) << "the first refused stays held";

  // Six sent one by one into room for four: the two oldest are lost, and the next `recv` says
  // so before anything more is taken.
  taken.clear();
  for (int n = 10; n < 16; ++n) channel.send(n);
  receiver.take_while([](int) { return true; }, taken);
  EXPECT_TRUE(taken.empty());
  Received<int> lag = receive(receiver);
  ASSERT_EQ(lag.status, Status::Lagged);
  EXPECT_EQ(lag.skipped, 2u);
  receiver.take_while([](int) { return true; }, taken);
  ASSERT_EQ(taken.size(), 4u);
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(*taken[i], 12 + static_cast<int>(i));
}

TEST(BroadcastTest, AReceiverHoldsOnlyWhatItSelectsAndNothingOnceTaken) {
  Broadcast<std::shared_ptr<int>> channel(256);
  auto evens = channel.subscribe();
  evens.select([](const std::shared_ptr<int>& n) { return *n % 2 == 0; });
  auto none = channel.subscribe();
  none.select([](const std::shared_ptr<int>&) { return false; });
  EXPECT_TRUE(channel.selected(std::make_shared<int>(2)));
  EXPECT_FALSE(channel.selected(std::make_shared<int>(3)));

  std::vector<std::weak_ptr<int>> sent;
  for (int i = 0; i < 10; ++i) {
    auto value = std::make_shared<int>(i);
    sent.push_back(value);
    EXPECT_EQ(channel.send(std::move(value)), i % 2 == 0 ? 1u : 0u) << i;
  }
  // An odd value nobody selects is gone at once; an even one only once it was taken.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sent[static_cast<std::size_t>(i)].expired(), i % 2 != 0) << i;
  for (int i = 0; i < 10; i += 2) {
    auto got = receive(evens);
    ASSERT_EQ(got.status, Received<std::shared_ptr<int>>::Status::Message);
    EXPECT_EQ(**got.message, i);
  }
  for (const auto& weak : sent) EXPECT_TRUE(weak.expired());

  // Nor does a receiver that left keep anything.
  {
    auto gone = channel.subscribe();
    auto value = std::make_shared<int>(7);
    sent.assign(1, value);
    channel.send(std::move(value));
  }
  EXPECT_TRUE(sent.front().expired());
}

}  // namespace
}  // namespace tarnwick::ipc
