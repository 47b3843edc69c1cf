#include "support/async_runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qv::test {

namespace asio = boost::asio;

AsyncRuntime::AsyncRuntime(int threads) : work_(asio::make_work_guard(io_)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

AsyncRuntime::~AsyncRuntime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

struct ManualStop::State {
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;  // used on `strand` only
  bool fired = false;        // on `strand`
  explicit State(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {
    timer.expires_at(asio::steady_timer::time_point::max());
  }
};

ManualStop::ManualStop(asio::any_io_executor ex) : state_(std::make_shared<State>(ex)) {}

asio::awaitable<void> ManualStop::wait() {
  auto s = state_;
  auto on_strand = [s]() -> asio::awaitable<void> {
    if (s->fired) co_return;
    boost::system::error_code ec;
    co_await s->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  co_await asio::co_spawn(s->strand, std::move(on_strand), asio::use_awaitable);
}

void ManualStop::fire() {
  auto s = state_;
  asio::post(s->strand, [s] {
    s->fired = true;
    s->timer.cancel();
  });
}

}  // namespace qv::test
