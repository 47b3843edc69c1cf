#include "service/lifecycle/exit_request.h"

#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/base/watch.h"

namespace qv::service {

namespace asio = boost::asio;

ExitDecision on_exit_request(std::atomic<bool>& shutting_down, std::int32_t code) {
  if (shutting_down.exchange(true)) return {};
  return {.hold = code != kRestartExitCode, .start_shutdown = true};
}

namespace {

asio::awaitable<bool> run_until(asio::awaitable<void> work, std::chrono::milliseconds deadline) {
  auto done = std::make_shared<Watch<bool>>(false);
  auto ex = co_await asio::this_coro::executor;
  // A failing step counts as finished: the exit goes on either way.
  asio::co_spawn(ex, std::move(work), [done](std::exception_ptr) { done->set(true); });
  const auto until = Watch<bool>::Clock::now() + deadline;
  for (;;) {
    auto [finished, seen] = done->snapshot();
    if (finished) co_return true;
    const auto now = Watch<bool>::Clock::now();
    if (now >= until) co_return false;
    co_await done->async_wait(seen, until - now);
  }
}

}  // namespace

// Not a coroutine itself: g++ 12 bit-copies a temporary handed to a
// coroutine's by-value parameter, so callers' temporaries land in this
// named parameter first and are moved on.
asio::awaitable<bool> run_with_deadline(asio::awaitable<void> work, std::chrono::milliseconds deadline) {
  return run_until(std::move(work), deadline);
}

}  // namespace qv::service
