/*
 * Exercises a value holder whose version rises with each change and which wakes blocked threads
 * and coroutines. A waiter passes the version it last saw, so a change made before the wait begins
 * is not missed. The coroutine tests drive the io context by hand: they first let the waits
 * register, change the holder from another thread, then restart the context to resume the waiters.
 */
#include "core/base/watch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace qv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Watch, ValueVersionAndChanges) {
  Watch<std::string> w("first");
  auto [value, seen] = w.snapshot();
  EXPECT_EQ(value, "first");
  EXPECT_EQ(seen, 0u);
  w.set("second");
  EXPECT_EQ(w.get(), "second");
  w.modify([](std::string& s) { s += "!"; });
  w.mark_changed();
  EXPECT_EQ(w.get(), "second!");
  // The calls to set, modify and mark_changed add one each, so 0 becomes 3 although the last
  // leaves the value alone.
  EXPECT_EQ(w.version(), 3u);
  // A wait on an old version ends at once with the current one.
  EXPECT_EQ(w.wait_blocking(seen).version, 3u);
  EXPECT_EQ(w.wait_blocking(seen).status, WatchStatus::changed);
}

TEST(Watch, BlockingWaitWakesOnChangeTimesOutAndCloses) {
  Watch<int> w(0);
  // The change may come before or after the wait begins; comparing with version 0 makes both end
  // as changed.
  std::thread changer([&] { w.set(7); });
  const WatchWait r = w.wait_blocking(0);
  changer.join();
  EXPECT_EQ(r.status, WatchStatus::changed);
  EXPECT_EQ(w.get(), 7);

  EXPECT_EQ(w.wait_blocking(w.version(), WatchSignal::Clock::now()).status, WatchStatus::timed_out);

  std::thread closer([&] { w.close(); });
  EXPECT_EQ(w.wait_blocking(w.version()).status, WatchStatus::closed);
  closer.join();
  // A wait begun after the close ends as closed too, so a late waiter does not hang.
  EXPECT_EQ(w.wait_blocking(w.version()).status, WatchStatus::closed);
}

TEST(Watch, CoroutineWaitsResumeOnTheirExecutor) {
  Watch<int> w(0);
  asio::io_context io;
  std::vector<WatchWait> results;
  auto waiter = [&]() -> asio::awaitable<void> {
    const std::uint64_t seen = w.version();
    results.push_back(co_await w.async_wait(seen));                         // woken by set()
    results.push_back(co_await w.async_wait(results.back().version, 1ms));  // nobody changes it
    results.push_back(co_await w.async_wait(results.back().version, 1h));   // woken by close()
  };
  asio::co_spawn(io, waiter(), asio::detached);
  io.run_one();  // the coroutine registers its first wait
  std::thread changer([&] { w.set(1); });
  changer.join();
  // A context that ran out of work stays stopped, and its run calls return at once, until it is
  // restarted.
  io.restart();
  // The second wait times out, then the third waits for close().
  while (results.size() < 2) io.run_one();
  std::thread closer([&] { w.close(); });
  closer.join();
  io.restart();
  io.run();  // ends once the hour-long timer was cancelled
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].status, WatchStatus::changed);
  EXPECT_EQ(results[0].version, 1u);
  EXPECT_EQ(results[1].status, WatchStatus::timed_out);
  EXPECT_EQ(results[2].status, WatchStatus::closed);
}

TEST(Watch, ManyCoroutineWaitersAllWake) {
  Watch<int> w(0);
  asio::io_context io;
  // Needs no lock, since the coroutines add to it on the one thread that runs the context.
  int woken = 0;
  for (int i = 0; i < 50; ++i)
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          WatchWait r = co_await w.async_wait(0, 1h);
          if (r.status == WatchStatus::changed) ++woken;
        },
        asio::detached);
  // Runs what is ready without blocking, so the coroutines reach their waits before the change.
  io.poll();
  std::thread changer([&] { w.mark_changed(); });
  changer.join();
  io.restart();
  io.run();
  EXPECT_EQ(woken, 50);
}

}  // namespace
}  // namespace qv
