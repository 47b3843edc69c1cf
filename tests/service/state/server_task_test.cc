#include "service/state/server_task.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace qv {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<Status> ends_with(Status s) { co_return s; }
asio::awaitable<Status> throws() {
  throw std::runtime_error("bug");
  co_return Status{};
}
// Stands for a server that runs until its stop channel changes.
asio::awaitable<Status> serves_until(std::shared_ptr<Watch<bool>> stop) {
  co_await stop->async_wait(0);
  co_return Status{};
}

TEST(ServerTask, OutcomeNamesHowTheServerEnded) {
  const struct {
    asio::awaitable<Status> (*make)();
    service::ServerOutcome::Kind kind;
    const char* reason;
  } cases[] = {
      {[] { return ends_with({}); }, service::ServerOutcome::clean, "unexpected clean exit"},
      {[] { return ends_with(fail("ConnectionReset (os=104)")); }, service::ServerOutcome::io_error,
       "io error ConnectionReset (os=104)"},
      {[] { return throws(); }, service::ServerOutcome::panicked, "task panicked"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    auto task = service::ServerTask::spawn(io.get_executor(), c.make());
    EXPECT_FALSE(task->finished());
    io.run();
    ASSERT_TRUE(task->finished()) << c.reason;
    EXPECT_EQ(task->outcome()->kind, c.kind);
    EXPECT_EQ(service::server_exit_reason(*task->outcome()), c.reason);
  }
}

TEST(ServerTask, WaitEndsWhenTheServerStopsOrTheGraceRunsOut) {
  asio::io_context io;
  auto stop = std::make_shared<Watch<bool>>(false);
  auto task = service::ServerTask::spawn(io.get_executor(), serves_until(stop));
  std::optional<bool> first, second;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    first = co_await task->wait(20ms);  // nobody asked it to stop yet
    stop->set(true);
    second = co_await task->wait(10s);
  }, asio::detached);
  io.run();
  EXPECT_EQ(first, false);
  EXPECT_EQ(second, true);
  EXPECT_EQ(task->outcome()->kind, service::ServerOutcome::clean);
}

}  // namespace
}  // namespace qv
