// An asynchronous runtime for tests: an io_context run by a few threads,
// and a stop signal that the test fires by hand.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace qv::test {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(int threads = 4);
  ~AsyncRuntime();  // stops the context and joins the threads
  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// wait() completes once fire() was called (before or after).
class ManualStop {
 public:
  explicit ManualStop(boost::asio::any_io_executor ex);
  boost::asio::awaitable<void> wait();
  void fire();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs a coroutine on the runtime and waits for its result; an exception it
// throws is thrown here. A coroutine that never ends fails the test after two
// minutes instead of hanging it.
template <class T>
T run_on(AsyncRuntime& rt, boost::asio::awaitable<T> work) {
  auto result = boost::asio::co_spawn(rt.executor(), std::move(work), boost::asio::use_future);
  EXPECT_EQ(result.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  return result.get();
}

}  // namespace qv::test
