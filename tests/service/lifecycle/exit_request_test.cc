#include "service/lifecycle/exit_request.h"

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/base/watch.h"

namespace qv::service {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(ExitRequest, FirstIsHeldAndStartsTheShutdownLaterOnesPass) {
  std::atomic<bool> flag{false};
  ExitDecision first = on_exit_request(flag, 0);
  EXPECT_TRUE(first.hold);
  EXPECT_TRUE(first.start_shutdown);
  EXPECT_TRUE(flag.load());
  ExitDecision second = on_exit_request(flag, 0);
  EXPECT_FALSE(second.hold);
  EXPECT_FALSE(second.start_shutdown);
}

TEST(ExitRequest, ARestartPassesButStillStartsTheShutdown) {
  std::atomic<bool> flag{false};
  ExitDecision d = on_exit_request(flag, kRestartExitCode);
  EXPECT_FALSE(d.hold);
  EXPECT_TRUE(d.start_shutdown);
  EXPECT_TRUE(flag.load()) << "the supervisor stops in either case";
}

// Coroutine parameters live in the frame, unlike lambda captures, so the
// abandoned step can still run after the test's expression has ended.
asio::awaitable<void> mark(bool* ran) {
  *ran = true;
  co_return;
}
asio::awaitable<void> wait_forever(std::shared_ptr<Watch<bool>> w) { co_await w->async_wait(w->version()); }

TEST(ExitDeadline, FinishedWorkAndWorkThatRunsOver) {
  asio::io_context io;
  auto never = std::make_shared<Watch<bool>>(false);
  std::optional<bool> quick, stuck;
  bool quick_ran = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    quick = co_await run_with_deadline(mark(&quick_ran), 10s);
    stuck = co_await run_with_deadline(wait_forever(never), 20ms);
    never->close();  // lets the abandoned step end so the loop can finish
  }, asio::detached);
  io.run();
  EXPECT_TRUE(quick_ran);
  EXPECT_EQ(quick, true);
  EXPECT_EQ(stuck, false);
}

}  // namespace
}  // namespace qv::service
