#include "core/base/aside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace qv::async {
namespace {

// A pool of one thread, held by a job until the test lets it go.
struct HeldPool {
  boost::asio::thread_pool pool{1};
  std::promise<void> release;
  HeldPool() {
    std::shared_future<void> go = release.get_future().share();
    boost::asio::post(pool, [go] { go.wait(); });
  }
  ~HeldPool() {
    let_go();
    pool.join();
  }
  void let_go() {
    if (!released) release.set_value();
    released = true;
  }
  bool released = false;
};

// Whichever side comes first runs the work, exactly once, and neither
// take() nor the destructor waits for a job that has not started: the
// pool's job may be stuck behind others for as long as it likes.
TEST(Aside, TheWorkRunsOnceOnWhicheverSideComesFirst) {
  {
    // The pool is busy: take() runs it here, the late job does nothing.
    HeldPool held;
    std::atomic<int> runs{0};
    std::thread::id ran_on;
    {
      Aside<std::string> aside(held.pool, [&] {
        ++runs;
        ran_on = std::this_thread::get_id();
        return std::string("here");
      });
      EXPECT_EQ(aside.take(), "here");
    }
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    held.let_go();
    held.pool.join();
    EXPECT_EQ(runs.load(), 1);
  }
  {
    // The pool's job started first: take() waits for its answer.
    boost::asio::thread_pool pool{1};
    std::atomic<int> runs{0};
    std::promise<void> started, finish;
    std::shared_future<void> may_finish = finish.get_future().share();
    std::thread::id ran_on;
    Aside<std::string> aside(pool, [&] {
      ++runs;
      ran_on = std::this_thread::get_id();
      started.set_value();
      may_finish.wait();
      return std::string("there");
    });
    started.get_future().wait();
    auto taken = std::async(std::launch::async, [&] { return aside.take(); });
    finish.set_value();
    EXPECT_EQ(taken.get(), "there");
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_EQ(runs.load(), 1);
    pool.join();
  }
  {
    // Never taken, never started: the destructor claims it and it never runs.
    HeldPool held;
    std::atomic<int> runs{0};
    { Aside<int> aside(held.pool, [&] { return ++runs; }); }
    held.let_go();
    held.pool.join();
    EXPECT_EQ(runs.load(), 0);
  }
  {
    // Never taken while it runs: the destructor waits for its end.
    boost::asio::thread_pool pool{1};
    std::promise<void> started, finish;
    std::shared_future<void> may_finish = finish.get_future().share();
    std::atomic<bool> ended{false};
    auto aside = std::make_unique<Aside<int>>(pool, [&] {
      started.set_value();
      may_finish.wait();
      ended = true;
      return 1;
    });
    started.get_future().wait();
    auto gone = std::async(std::launch::async, [&] {
      aside.reset();
      return ended.load();
    });
    finish.set_value();
    EXPECT_TRUE(gone.get()) << "the destructor returned before the running job ended";
    pool.join();
  }
}

// A job that threw is run again by take().
TEST(Aside, AJobThatThrewIsRunAgainByTake) {
  boost::asio::thread_pool pool{1};
  std::atomic<int> runs{0};
  std::promise<void> thrown;
  Aside<int> aside(pool, [&] {
    if (++runs == 1) {
      thrown.set_value();
      throw std::runtime_error("first run fails");
    }
    return 7;
  });
  thrown.get_future().wait();
  EXPECT_EQ(aside.take(), 7);
  EXPECT_EQ(runs.load(), 2);
  pool.join();
}

}  // namespace
}  // namespace qv::async
