#include "service/state/service_controller.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/thread.h"

namespace qv {
namespace {

namespace asio = boost::asio;

TEST(ServiceController, FirstStatusAndInstanceId) {
  DesktopState desktop = default_desktop_state(Language::en);
  desktop.desired_enabled = true;
  service::ServiceController c(RunProfile{ProfileKind::development, "/tmp/x"}, desktop, 18795);
  const service::ServiceStatus s = c.status_channel.get();
  EXPECT_EQ(s.health, service::ServiceHealth::paused);
  EXPECT_EQ(s.note, "Connection paused");
  EXPECT_EQ(s.last_check, "Not probed yet");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.api_port, 18795);
  EXPECT_EQ(c.port.load(), 18795);
  EXPECT_EQ(c.desktop_state.copy(), desktop);

  const std::string pid = std::to_string(platform::current_process_id());
  ASSERT_TRUE(c.instance_id.starts_with(pid + "-")) << c.instance_id;
  const std::string ms = c.instance_id.substr(pid.size() + 1);
  ASSERT_FALSE(ms.empty());
  EXPECT_TRUE(std::all_of(ms.begin(), ms.end(), [](char ch) { return ch >= '0' && ch <= '9'; }));
  EXPECT_LE(std::stoll(ms), now_unix_ms());
}

TEST(ServiceController, AccessLockRunsCommandsOneAfterTheOther) {
  service::ServiceController c(RunProfile{}, default_desktop_state(Language::en), 18790);
  asio::io_context io;
  std::vector<std::string> order;
  auto command = [&](std::string name) -> asio::awaitable<void> {
    auto guard = co_await c.access_lock.lock();
    order.push_back(name + " start");
    // Give the other command every chance to run meanwhile.
    for (int i = 0; i < 3; ++i) co_await asio::post(io, asio::use_awaitable);
    order.push_back(name + " end");
  };
  asio::co_spawn(io, command("a"), asio::detached);
  asio::co_spawn(io, command("b"), asio::detached);
  io.run();
  EXPECT_EQ(order, (std::vector<std::string>{"a start", "a end", "b start", "b end"}));
}

TEST(ServiceController, ServiceLockGuardsTheServiceState) {
  service::ServiceController c(RunProfile{}, default_desktop_state(Language::en), 18790);
  auto held = c.service.try_lock();
  ASSERT_TRUE(held);
  (*held)->api_port = 1234;
  EXPECT_FALSE(c.service.try_lock());
  held.reset();
  auto again = c.service.try_lock();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->api_port, 1234);
}

}  // namespace
}  // namespace qv
