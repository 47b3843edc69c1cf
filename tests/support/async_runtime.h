// An asynchronous runtime for tests: an io_context run by a few threads,
// and a stop signal that the test fires by hand.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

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

}  // namespace qv::test
