#include "core/base/blocking.h"
#include "core/base/semaphore.h"
#include "core/base/wait_for_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/async_runtime.h"
#include "support/event_count.h"

namespace qv::async {
namespace {

namespace asio = boost::asio;

// A context that runs only when pumped: a waiter spawned on it stays
// paused in between, as a waiter whose io thread is busy elsewhere.
struct PausedContext {
  asio::io_context context;
  void pump() {
    context.restart();
    context.poll();
  }
};

TEST(AsyncSemaphore, WaitersAreServedInArrivalOrder) {
  test::AsyncRuntime rt(3);
  auto sem = AsyncSemaphore::create(1);
  auto first = sem->try_acquire();
  ASSERT_TRUE(first);
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 5; ++i) {
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&, i]() -> asio::awaitable<void> {
          auto p = co_await sem->acquire();
          EXPECT_TRUE(p);
          std::lock_guard lock(mu);
          order.push_back(i);
        },
        asio::use_future));
    // Each waiter is queued before the next one is started.
    while (sem->waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  EXPECT_FALSE(sem->try_acquire()) << "a queued waiter comes before a new taker";
  first->release();
  for (auto& f : done) f.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(sem->available(), 1u);
}

TEST(AsyncSemaphore, CloseFailsWaitersAndLaterAcquires) {
  test::AsyncRuntime rt(2);
  auto sem = AsyncSemaphore::create(1);
  auto held = sem->try_acquire();
  auto waiter = asio::co_spawn(
      rt.executor(), [&]() -> asio::awaitable<bool> { co_return (co_await sem->acquire()).has_value(); },
      asio::use_future);
  while (sem->waiting() != 1) std::this_thread::yield();
  sem->close();
  EXPECT_FALSE(waiter.get());
  auto later = asio::co_spawn(
      rt.executor(), [&]() -> asio::awaitable<bool> { co_return (co_await sem->acquire()).has_value(); },
      asio::use_future);
  EXPECT_FALSE(later.get());
  EXPECT_TRUE(held);  // permits handed out before stay valid
}

// A holder runs the offered work of the waiters at the front on its own
// thread, in arrival order, and stops at the first waiter that wants a
// permit of its own; that one is handed the permit when the holder lets go.
TEST(AsyncSemaphore, HoldersServeOfferedWorkInOrderUpToAPermitWaiter) {
  test::AsyncRuntime rt(3);
  auto sem = AsyncSemaphore::create(1);
  auto held = sem->try_acquire();
  ASSERT_TRUE(held);
  using Turn = AsyncSemaphore::Turn;
  struct Outcome {
    Turn turn;
    std::thread::id ran_on;
  };
  std::vector<std::future<Outcome>> waiters;
  // 0 and 1 offer work, 2 wants a permit, 3 offers work.
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(asio::co_spawn(
        rt.executor(),
        [&, i]() -> asio::awaitable<Outcome> {
          Outcome out{Turn::closed, {}};
          if (i == 2) {
            auto p = co_await sem->acquire();
            out.turn = p ? Turn::granted : Turn::closed;
            co_return out;
          }
          std::optional<Permit> permit;
          std::function<void()> job = [&out] { out.ran_on = std::this_thread::get_id(); };
          out.turn = co_await sem->acquire_or_serve(std::move(job), permit, 0);
          EXPECT_EQ(permit.has_value(), out.turn == Turn::granted);
          co_return out;
        },
        asio::use_future));
    while (sem->waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  EXPECT_TRUE(sem->serve_next());
  EXPECT_TRUE(sem->serve_next());
  EXPECT_FALSE(sem->serve_next()) << "the front waiter wants a permit";
  for (int i = 0; i < 2; ++i) {
    Outcome o = waiters[i].get();
    EXPECT_EQ(o.turn, Turn::served);
    EXPECT_EQ(o.ran_on, std::this_thread::get_id()) << "run on the holder's thread";
  }
  held->release();
  EXPECT_EQ(waiters[2].get().turn, Turn::granted);
  Outcome last = waiters[3].get();
  EXPECT_EQ(last.turn, Turn::served) << "the permit given back was left for it and taken on its own thread";
  EXPECT_NE(last.ran_on, std::thread::id());
  EXPECT_NE(last.ran_on, std::this_thread::get_id()) << "not by the holder";
  // The thread that ran it gives the permit back just after posting the
  // waiter's resume, so the waiter can finish first.
  while (sem->available() != 1) std::this_thread::yield();
  EXPECT_FALSE(sem->serve_next()) << "nobody waits";
}

// A holder that serves front waiters resumes them only when it says so
// (after giving its permit back) or drops the list: each resume is a post
// that may wake the waiter's thread, which must cost no permit time.
TEST(AsyncSemaphore, ServedWaitersResumeOnlyOnceTheHolderLetsThem) {
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "the list dropped" : "resume() called");
    PausedContext paused;
    auto pump = [&] { paused.pump(); };
    auto sem = AsyncSemaphore::create(1);
    auto held = sem->try_acquire();
    ASSERT_TRUE(held);
    std::vector<int> ran;
    std::vector<std::future<AsyncSemaphore::Turn>> waiters;
    // Outlives its coroutines, which read its captures through it.
    auto offering = [&](int i) -> asio::awaitable<AsyncSemaphore::Turn> {
      std::optional<Permit> permit;
      std::function<void()> job = [&ran, i] { ran.push_back(i); };
      co_return co_await sem->acquire_or_serve(std::move(job), permit, 0);
    };
    for (int i = 0; i < 2; ++i) {
      waiters.push_back(asio::co_spawn(paused.context, offering(i), asio::use_future));
      pump();
    }
    ASSERT_EQ(sem->waiting(), 2u);
    {
      auto served = std::make_unique<AsyncSemaphore::Served>();
      EXPECT_TRUE(sem->serve_next(*served));
      EXPECT_TRUE(sem->serve_next(*served));
      EXPECT_EQ(ran, (std::vector<int>{0, 1}));
      pump();
      for (auto& w : waiters) EXPECT_NE(w.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      held->release();
      if (dropped) served.reset();
      else served->resume();
    }
    pump();
    for (auto& w : waiters) {
      ASSERT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      EXPECT_EQ(w.get(), AsyncSemaphore::Turn::served);
    }
    EXPECT_EQ(sem->available(), 1u);
  }
}

// A permit given back while the front waiter offers work stays free for
// it; whichever running thread gets there first (the told one, or one
// arriving with work of its own) runs the front's work under it, then as
// many more as that thread's waiter allows. The told thread is the front
// waiter's, or the releasing thread's when it gives the permit back from
// its running context. The front waiter's context is paused here, so only
// an arrival or the releasing context can take the permit before it.
TEST(AsyncSemaphore, APermitLeftForTheFrontWaiterIsTakenByTheFirstRunningThread) {
  enum class Arrival { none, serving, wanting_a_permit };
  struct Case {
    const char* name;
    Arrival arrival;
    std::size_t serve;
    bool front_run_by_another_thread;
    bool released_here = false;
  };
  const Case cases[] = {
      {"nobody arrives: the told waiter's thread runs its own work", Arrival::none, 0, false},
      {"an arrival serves the front, then itself", Arrival::serving, 2, true},
      {"an arrival allowed one serves the front; its own turn is told to it", Arrival::serving, 1, true},
      {"an arrival wanting a permit waits behind the told waiter", Arrival::wanting_a_permit, 0, false},
      {"given back from a running context: that context runs the front's work", Arrival::none, 0, true, true},
  };
  using Turn = AsyncSemaphore::Turn;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AsyncRuntime rt(2);
    PausedContext paused;
    auto pump = [&] { paused.pump(); };
    auto sem = AsyncSemaphore::create(1);
    auto held = sem->try_acquire();
    std::mutex mu;
    std::vector<std::pair<char, std::thread::id>> ran;
    auto record = [&](char who) {
      std::lock_guard lock(mu);
      ran.emplace_back(who, std::this_thread::get_id());
    };
    auto offering = [&](char who, std::size_t serve) -> asio::awaitable<Turn> {
      std::optional<Permit> permit;
      std::function<void()> job = [&record, who] { record(who); };
      co_return co_await sem->acquire_or_serve(std::move(job), permit, serve);
    };
    // A lambda coroutine reads its captures through the lambda: it lives
    // as long as the coroutines it starts.
    auto wanting = [&]() -> asio::awaitable<Turn> {
      auto p = co_await sem->acquire();
      if (p) record('A');
      co_return p ? Turn::granted : Turn::closed;
    };
    auto front = asio::co_spawn(paused.context, offering('F', 3), asio::use_future);
    pump();
    ASSERT_EQ(sem->waiting(), 1u);
    asio::io_context releasing;
    if (c.released_here) held->release(releasing.get_executor());
    else held->release();
    EXPECT_EQ(sem->available(), 1u) << "left free, not handed to the paused waiter";
    std::future<Turn> arrival;
    if (c.released_here) {
      std::thread([&] { releasing.run(); }).join();
      std::lock_guard lock(mu);
      ASSERT_EQ(ran.size(), 1u) << "run by the releasing context, the front's context still paused";
    }
    if (c.arrival == Arrival::serving) {
      arrival = asio::co_spawn(rt.executor(), offering('A', c.serve), asio::use_future);
      EXPECT_EQ(arrival.get(), Turn::served) << "done without the front's context running";
    } else if (c.arrival == Arrival::wanting_a_permit) {
      arrival = asio::co_spawn(rt.executor(), wanting(), asio::use_future);
      while (sem->waiting() != 2) std::this_thread::yield();
      std::lock_guard lock(mu);
      EXPECT_TRUE(ran.empty());
    }
    while (front.wait_for(std::chrono::seconds(0)) != std::future_status::ready) pump();
    EXPECT_EQ(front.get(), Turn::served);
    if (c.arrival == Arrival::wanting_a_permit) {
      EXPECT_EQ(arrival.get(), Turn::granted);
    }
    std::lock_guard lock(mu);
    std::string order;
    for (const auto& [who, thread] : ran) order += who;
    EXPECT_EQ(order, c.arrival == Arrival::none ? "F" : "FA");
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran[0].second == std::this_thread::get_id(), !c.front_run_by_another_thread)
        << "the front's work ran on the told waiter's thread (the one pumping its context) or another";
    if (c.serve == 2) {
      EXPECT_EQ(ran[1].second, ran[0].second) << "the arrival ran its own right after";
    }
    // The serving thread gives the permit back after posting the resumes.
    while (sem->available() != 1) std::this_thread::yield();
    EXPECT_EQ(sem->waiting(), 0u);
  }
}

// A callback called on another thread resumes the coroutine later, on its
// own context, with the value; the pending wait keeps the context from
// running out of work, and the work ends once the coroutine has resumed.
TEST(WaitForCall, ResumesOnTheWaitersContextWhicheverThreadCalls) {
  asio::io_context io;
  Resume<int> resume;
  int got = 0;
  std::thread::id resumed_on;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto start = [&](Resume<int> r) { resume = std::move(r); };
        got = co_await wait_for_call<int>(std::move(start));
        resumed_on = std::this_thread::get_id();
      },
      asio::detached);
  io.poll();
  ASSERT_TRUE(resume);
  EXPECT_FALSE(io.stopped()) << "the pending callback holds work on the context";
  std::thread([&] { resume(7); }).join();
  EXPECT_EQ(got, 0) << "not resumed on the calling thread";
  io.run();  // returns only once the work is released
  EXPECT_EQ(got, 7);
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(RunBlocking, ResultThrowAndPermitReleasedBeforeTheAnswer) {
  test::AsyncRuntime rt(2);
  auto sem = AsyncSemaphore::create(1);
  auto f = asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto ok = co_await run_blocking([] { return std::string("done"); });
        out.push_back(ok.value_or("<none>"));
        auto thrown = co_await run_blocking([]() -> std::string { throw std::runtime_error("boom"); });
        out.push_back(thrown.value_or("<none>"));
        auto permit = co_await sem->acquire();
        auto job = [p = std::move(*permit)] { return 1; };
        auto r = co_await run_blocking(std::move(job));
        // The job's captures (the permit) are gone by the time it answers.
        out.push_back(std::to_string(sem->available()) + "/" + std::to_string(r.value_or(0)));
        co_return out;
      },
      asio::use_future);
  EXPECT_EQ(f.get(), (std::vector<std::string>{"done", "<none>", "1/1"}));
}

// Jobs that wait for one another (a job waiting on a job it started, say)
// each get a thread: the pool grows past its first threads instead of
// leaving the later jobs queued behind the waiting ones.
TEST(BlockingPool, GrowsWhileEveryThreadHasAJob) {
  const std::size_t n = kBlockingPoolStartThreads + 4;
  auto all_started = std::make_shared<test::EventCount>();
  auto done = std::make_shared<std::atomic<std::size_t>>(0);
  auto finished = std::make_shared<std::promise<void>>();
  for (std::size_t i = 0; i < n; ++i) {
    post_blocking([all_started, done, finished, n] {
      all_started->add();
      all_started->wait_for(n);
      if (done->fetch_add(1) + 1 == n) finished->set_value();
    });
  }
  // A pool that kept its first threads would never get here; the bound
  // only turns that hang into a failure.
  ASSERT_EQ(finished->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_GE(blocking_pool_threads(), n);
  EXPECT_LE(blocking_pool_threads(), blocking_pool_max_threads());
}

}  // namespace
}  // namespace qv::async
