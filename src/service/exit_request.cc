#include "service/exit_request.h"

#include <exception>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/util/watch.h"

namespace qv::service {

namespace asio = boost::asio;

ExitDecision on_exit_request(std::atomic<bool>& shutting_down, std::int32_t code) {
  if (shutting_down.exchange(true)) return {};
  return {.hold = code != kRestartExitCode, .start_shutdown = true};
}

asio::awaitable<bool> run_with_deadline(asio::awaitable<void> work, std::chrono::milliseconds deadline) {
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

}  // namespace qv::service
