#include "ipc/broadcast.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace tarnwick::ipc {
namespace {

using Status = Received<int>::Status;

// Runs one receive to completion on a private event loop.
Received<int> receive(BroadcastReceiver<int>& receiver) {
  asio::io_context io;
  Received<int> out;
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

}  // namespace
}  // namespace tarnwick::ipc
