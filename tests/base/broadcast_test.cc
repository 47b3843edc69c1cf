/*
 * Exercises a bounded channel that hands each sent value to every current receiver without making
 * the sender wait. Each receiver keeps its own position, starting at its subscription, and one
 * that falls behind by more than the capacity is told its loss before it goes on. Destroying the
 * sender closes the channel, which receivers notice after reading what is left. The same results
 * are checked through polling, blocking, deadline and coroutine receives.
 */
#include "core/base/broadcast.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <thread>

namespace qv {
namespace {

// send() returns how many receivers were subscribed at that moment. The second receiver joins
// after 1 was sent, so its first value is 2.
TEST(Broadcast, EveryReceiverSeesLaterValuesInOrder) {
  BroadcastSender<int> tx(4);
  EXPECT_EQ(tx.send(0), 0u);  // nobody listens: kept nowhere
  auto a = tx.subscribe();
  EXPECT_EQ(tx.send(1), 1u);
  auto b = tx.subscribe();
  tx.send(2);
  EXPECT_EQ(a.try_recv().value, 1);
  EXPECT_EQ(a.try_recv().value, 2);
  EXPECT_EQ(a.try_recv().status, Received<int>::Status::empty);
  EXPECT_EQ(b.try_recv().value, 2);
  EXPECT_EQ(b.try_recv().status, Received<int>::Status::empty);
}

// With three slots and seven sends, 5, 6 and 7 remain and 1 to 4 are counted as missed. The lag
// report uses up one receive.
TEST(Broadcast, SlowReceiverLearnsHowManyItMissedAndGoesOnWithTheOldest) {
  BroadcastSender<std::string> tx(3);
  auto rx = tx.subscribe();
  for (int i = 1; i <= 7; ++i) tx.send(std::to_string(i));  // never blocks
  auto r = rx.try_recv();
  EXPECT_EQ(r.status, Received<std::string>::Status::lagged);
  EXPECT_EQ(r.missed, 4u);
  EXPECT_EQ(rx.try_recv().value, "5");
  EXPECT_EQ(rx.try_recv().value, "6");
  // Only 7 is still unread here, so 8 displaces a value already read and causes no second lag.
  tx.send("8");
  EXPECT_EQ(rx.try_recv().value, "7");
  EXPECT_EQ(rx.try_recv().value, "8");
}

TEST(Broadcast, DroppedSenderClosesAfterTheRestIsDrained) {
  auto tx = std::make_unique<BroadcastSender<int>>(2);
  auto rx = tx->subscribe();
  tx->send(1);
  tx.reset();
  EXPECT_EQ(rx.recv().value, 1);
  EXPECT_EQ(rx.recv().status, Received<int>::Status::closed);
  EXPECT_EQ(rx.try_recv().status, Received<int>::Status::closed);
}

TEST(Broadcast, ReceiverCountFollowsSubscriptions) {
  BroadcastSender<int> tx(2);
  {
    auto a = tx.subscribe();
    // The move carries the registration along: the count stays at one, and the emptied source must
    // not lower it again when destroyed.
    auto b = std::move(a);
    EXPECT_EQ(tx.receiver_count(), 1u);
  }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_EQ(tx.send(5), 0u);
}

TEST(Broadcast, BlockingReceiveWakesOnSendFromAnotherThread) {
  BroadcastSender<int> tx(8);
  auto rx = tx.subscribe();
  std::thread sender([&] {
    for (int i = 0; i < 100; ++i) tx.send(i);
  });
  int expected = 0;
  while (expected < 100) {
    auto r = rx.recv();
    ASSERT_TRUE(r.status == Received<int>::Status::value || r.status == Received<int>::Status::lagged);
    // A lag moves the expected number past the gap: at 10 with 5 missed, the next value must be
    // 15. The last value sent is never displaced, so the loop reaches 100.
    if (r.status == Received<int>::Status::lagged) expected += static_cast<int>(r.missed);
    else EXPECT_EQ(*r.value, expected++);
  }
  sender.join();
  EXPECT_EQ(expected, 100);
}

TEST(Broadcast, CoroutineReceiverWaitsWithoutBlockingItsThread) {
  auto tx = std::make_unique<BroadcastSender<int>>(8);
  auto rx = tx->subscribe();
  boost::asio::io_context ctx;
  std::vector<int> got;
  bool closed = false;
  boost::asio::co_spawn(
      ctx,
      [&]() -> boost::asio::awaitable<void> {
        for (;;) {
          auto r = co_await rx.async_recv();
          if (r.status == Received<int>::Status::closed) break;
          // Five sends fit in eight slots, so no lag can arrive here without a value.
          got.push_back(*r.value);
        }
        closed = true;
      },
      boost::asio::detached);
  ctx.poll();  // the coroutine is now parked on the channel
  EXPECT_TRUE(got.empty());
  std::thread sender([&] {
    for (int i = 0; i < 5; ++i) tx->send(i);
  });
  sender.join();
  // A context that ran out of work stays stopped, and poll() would run nothing until restart().
  ctx.restart();
  ctx.poll();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(closed);
  tx.reset();
  ctx.restart();
  ctx.poll();
  EXPECT_TRUE(closed);
}

TEST(Broadcast, BlockingWaitWithDeadlineReportsEmpty) {
  BroadcastSender<int> tx(2);
  auto rx = tx.subscribe();
  // The deadline has already passed, so this returns at once; below, a value already queued is
  // still delivered under such a deadline.
  auto r = rx.recv_until(std::chrono::steady_clock::now());
  EXPECT_EQ(r.status, Received<int>::Status::empty);
  tx.send(3);
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now()).value, 3);
}

}  // namespace
}  // namespace qv
