// The whole controller over a temporary data home: the start-up load, the
// built-in API reached over HTTP, pause and resume, the supervisor with a
// manual clock, a port held by another program, and the orderly exit.
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/stores/access_settings.h"
#include "core/access/access_runtime.h"
#include "core/stores/agent_token_store.h"
#include "core/base/semaphore.h"
#include "core/exec/exec_runtime.h"
#include "core/stores/token_id.h"
#include "service/state/service_controller.h"
#include "core/base/secrets.h"
#include "core/base/time.h"
#include "platform/process.h"
#include "service/toggles/connection_toggle.h"
#include "service/lifecycle/exit_request.h"
#include "service/shutdown.h"
#include "service/startup_load.h"
#include "service/lifecycle/supervisor.h"
#include "support/async_runtime.h"
#include "support/token_store.h"
#include "support/http_client.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv::service {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool run_on(test::AsyncRuntime& rt, asio::awaitable<void> work) {
  std::promise<void> done;
  auto result = done.get_future();
  asio::co_spawn(rt.executor(), std::move(work), [&done](std::exception_ptr e) {
    if (e) done.set_exception(e);
    else done.set_value();
  });
  if (result.wait_for(60s) != std::future_status::ready) return false;
  result.get();
  return true;
}

// Another program that listens on a free loopback port until it is
// dropped; `port` is that port (0 when it could not start).
struct PortHolder {
  std::optional<platform::ChildProcess> child;
  std::uint16_t port = 0;
};

PortHolder hold_a_port() {
  PortHolder h;
  platform::SpawnOptions opt;
  opt.program = "/usr/bin/python3";
  opt.args = {"-c",
              "import socket, sys, time\n"
              "s = socket.socket()\n"
              "s.bind(('127.0.0.1', 0))\n"
              "s.listen(1)\n"
              "print(s.getsockname()[1], flush=True)\n"
              "time.sleep(120)\n"};
  opt.pipe_stderr = false;
  auto child = platform::ChildProcess::spawn(opt);
  if (!child) return h;
  h.child.emplace(std::move(*child));
  platform::PipeReader out = h.child->take_stdout();
  std::string line;
  char buf[64];
  while (line.find('\n') == std::string::npos) {
    auto r = out.read(buf, 10s);
    if (!r || r->bytes == 0 || r->timed_out) return h;
    line.append(buf, r->bytes);
  }
  h.port = static_cast<std::uint16_t>(std::stoi(line));
  return h;
}

bool refuses_connections(std::uint16_t port) {
  try {
    test::HttpConnection c(port);
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language(Language::en);
    fs::create_directories(home_ / "files");
    test::write_all(home_ / "files" / "hello.txt", "Hello from the shared folder\n");

    token_ = test::write_single_agent_token(home_, "controller test").secret;

    AccessSettings access;
    access.policy.roots = {{"development", home_ / "files"}};
    access.policy.read = AccessMode::folders;
    access.policy.search = AccessMode::folders;
    test::write_all(home_ / "file-access.json", serialize_access_settings(access));

    controller_ = load_service_controller(RunProfile{ProfileKind::development, home_});
    // The development profiles bind a fixed port; a free one keeps
    // parallel test runs apart.
    (*controller_->service.try_lock())->development_port = 0;
  }
  void TearDown() override {
    // Stops what a test left running before the runtime goes away: a
    // sleeping supervisor wakes, sees the exit and ends.
    controller_->shutting_down.store(true);
    clock_->advance(std::chrono::hours(24));
    (void)run_on(rt_, service_toggle_connection(controller_, false));
  }

  ServiceStatus status() const { return controller_->status_channel.get(); }
  test::HttpAnswer read_hello() {
    return test::http_request(status().api_port, "GET", "/agent/v1/read?root=development&path=hello.txt",
                              test::bearer(token_));
  }

  test::TempDir dir_;
  fs::path home_ = dir_ / "dev";
  std::string token_;
  test::AsyncRuntime rt_{4};
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  std::shared_ptr<ServiceController> controller_;
};

TEST_F(ControllerTest, LoadProvisionsTheDevelopmentHomeAndStartsNothing) {
  EXPECT_TRUE(fs::exists(home_ / "config.json"));
  EXPECT_TRUE(fs::exists(home_ / "token"));
  EXPECT_EQ(controller_->setup_message.copy(), std::nullopt);
  EXPECT_TRUE(controller_->config_loaded);
  EXPECT_EQ(status().health, ServiceHealth::paused);
  EXPECT_EQ(status().note, "Connection paused");
  EXPECT_EQ(status().api_port, 18795);
  EXPECT_EQ(controller_->access->state.read()->tokens.size(), 1u);
  EXPECT_FALSE((*controller_->service.try_lock())->server_task);
}

TEST_F(ControllerTest, ReadsOverHttpThenPauseStopsAnsweringAndResumeBringsItBack) {
  Result<ServiceStatus> up = run_on(rt_, service_toggle_connection(controller_, true));
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(up->health, ServiceHealth::up) << up->note;
  EXPECT_TRUE(up->api_up);
  EXPECT_TRUE(up->enabled);
  EXPECT_TRUE(controller_->desktop_state.read()->desired_enabled);

  test::HttpAnswer read = read_hello();
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_NE(read.body.find("Hello from the shared folder"), std::string::npos) << read.body;

  const std::uint16_t port = status().api_port;
  Result<ServiceStatus> paused = run_on(rt_, service_toggle_connection(controller_, false));
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(paused->health, ServiceHealth::paused);
  EXPECT_EQ(paused->note, "Connection paused");
  EXPECT_FALSE(paused->api_up);
  EXPECT_TRUE(refuses_connections(port)) << "the listener is still open after a pause";
  EXPECT_FALSE(controller_->desktop_state.read()->desired_enabled);

  Result<ServiceStatus> again = run_on(rt_, service_toggle_connection(controller_, true));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->health, ServiceHealth::up);
  EXPECT_EQ(read_hello().status, 200);
}

// The tunnel stand-ins on PATH, set before the controller loads and put
// back only once the service has stopped and its sandbox check (which
// reads PATH on the blocking pool) has ended: glibc's getenv may crash on
// an environment that a concurrent setenv or unsetenv changes.
class ControllerWithStandIns : public ControllerTest {
 protected:
  void TearDown() override {
    (*controller_->service.try_lock())->tunnels_live = false;
    ControllerTest::TearDown();
    controller_->exec->settle_sandbox_check();
  }

 private:
  test::ScopedEnv path_{"PATH", QV_STANDIN_DIR};
  test::ScopedEnv state_{"QV_STANDIN_STATE", (dir_ / "standin-state.json").string()};
};

TEST_F(ControllerWithStandIns, FailedTunnelStartForgetsTheToolReport) {
  test::write_all(dir_ / "standin-state.json",
                  R"({"status":{"BackendState":"NeedsLogin","Self":{"Online":false}},"serve_config":{}})");
  (*controller_->service.try_lock())->tunnels_live = true;
  controller_->dependency_cache.lock()->value = nlohmann::ordered_json{{"tailscale", true}};
  Result<ServiceStatus> up = run_on(rt_, service_toggle_connection(controller_, true));
  ASSERT_FALSE(up);
  EXPECT_TRUE(status().api_up);
  EXPECT_FALSE(controller_->dependency_cache.lock()->value) << "the next report must look for the tools again";
}

TEST_F(ControllerTest, SupervisorRebindsAServerThatDiedAndKeepsTheServiceUp) {
  ASSERT_TRUE(run_on(rt_, service_toggle_connection(controller_, true)));
  start_service_supervisor(controller_, rt_.executor(), clock_);
  ASSERT_TRUE(clock_->wait_for_requests(1)) << "the first pass did not finish";
  EXPECT_EQ(clock_->requested().back(), std::chrono::seconds(15));
  EXPECT_EQ(status().health, ServiceHealth::up);

  // The server ends on its own (its stop channel fires): the next pass
  // reaps it and binds a new listener.
  {
    auto rt = controller_->service.try_lock();
    ASSERT_TRUE(rt);
    (*rt)->server_shutdown->set(true);
    auto task = (*rt)->server_task;
    rt.reset();
    ASSERT_TRUE(run_on(rt_, task->wait(10s)));
  }
  clock_->advance(15s);
  ASSERT_TRUE(clock_->wait_for_requests(2));
  EXPECT_EQ(status().health, ServiceHealth::up);
  EXPECT_EQ(read_hello().status, 200);
  const std::string log = test::read_all(home_ / "server.log");
  EXPECT_NE(log.find("The built-in API task exited (unexpected clean exit); recovering"), std::string::npos) << log;
}

// Waits, in the queue's order, until it holds every permit of `pool`, so
// every request queued before it has run its body; then gives them back.
asio::awaitable<void> drain_permits(std::shared_ptr<async::AsyncSemaphore> pool) {
  std::vector<async::Permit> all;
  for (std::size_t i = 0; i < api::kApiPermitsPerPool; ++i)
    if (auto p = co_await pool->acquire()) all.push_back(std::move(*p));
}

// A busy machine: the periodic check's request waits in the server (every
// permit of the health route's pool is taken) until the probe's deadline
// has passed. The listener, which answers late, stays open; the status and
// the runtime log say when it is checked again; the late request is
// answered as the probe it is, not 401; the next check finds it healthy.
TEST_F(ControllerTest, AListenerThatAnswersLateIsKeptAndCheckedAgain) {
  ASSERT_TRUE(run_on(rt_, service_toggle_connection(controller_, true)));
  start_service_supervisor(controller_, rt_.executor(), clock_);
  ASSERT_TRUE(clock_->wait_for_requests(1)) << "the first pass did not finish";
  ASSERT_EQ(status().health, ServiceHealth::up);
  const std::uint16_t port = status().api_port;

  const std::shared_ptr<async::AsyncSemaphore> pool = controller_->api_state->file_service_semaphore;
  std::vector<async::Permit> held;
  for (std::size_t i = 0; i < api::kApiPermitsPerPool; ++i) held.push_back(std::move(*pool->try_acquire()));
  clock_->advance(15s);
  // The pass ends once the probe's own deadline has passed.
  ASSERT_TRUE(clock_->wait_for_requests(2)) << "the second pass did not finish";
  EXPECT_FALSE(refuses_connections(port)) << "the health check stopped its own listener";
  EXPECT_EQ(status().health, ServiceHealth::degraded);
  EXPECT_TRUE(status().api_up);
  const std::string note = status().note;
  EXPECT_TRUE(note.starts_with("The local API health check did not pass (timeout after 5000ms at stage=read")) << note;
  EXPECT_NE(note.find("the listener stays open and is checked again in 15 s (at "), std::string::npos) << note;
  EXPECT_EQ(clock_->requested().back(), std::chrono::seconds(15));
  EXPECT_NE(test::read_all(home_ / "server.log").find("checked again in 15 s (at "), std::string::npos);

  held.clear();
  ASSERT_TRUE(run_on(rt_, drain_permits(pool)));
  std::istringstream audit(test::read_all(home_ / "audit.log"));
  std::size_t probes = 0;
  for (std::string line; std::getline(audit, line);) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object() || entry.value("endpoint", "") != "/agent/v1/health") continue;
    ++probes;
    EXPECT_EQ(entry.value("code", 0), 200) << line;
  }
  EXPECT_GT(probes, 0u);

  clock_->advance(15s);
  ASSERT_TRUE(clock_->wait_for_requests(3)) << "the third pass did not finish";
  EXPECT_EQ(status().health, ServiceHealth::up) << status().note;
  EXPECT_EQ(read_hello().status, 200);
}

TEST_F(ControllerTest, PortHeldByAnotherProgramIsAConflictThatTheSupervisorLeavesAlone) {
  PortHolder holder = hold_a_port();
  ASSERT_NE(holder.port, 0) << "the port holder did not start";
  const std::uint16_t held = holder.port;
  (*controller_->service.try_lock())->development_port = held;

  Result<ServiceStatus> r = run_on(rt_, service_toggle_connection(controller_, true));
  const std::string want = "Port " + std::to_string(held) +
                           " is occupied by another process; this app did not obtain service ownership";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), want);
  EXPECT_EQ(status().health, ServiceHealth::conflict);
  EXPECT_EQ(status().note, want);
  EXPECT_FALSE((*controller_->service.try_lock())->server_task);
  EXPECT_TRUE(controller_->desktop_state.read()->desired_enabled) << "the wish stays on";

  start_service_supervisor(controller_, rt_.executor(), clock_);
  ASSERT_TRUE(clock_->wait_for_requests(1));
  EXPECT_EQ(status().health, ServiceHealth::conflict) << "the supervisor tried again";
}

TEST_F(ControllerTest, ExitStopsEverythingAndSavesTheTokenStoreWithinTheDeadline) {
  ASSERT_TRUE(run_on(rt_, service_toggle_connection(controller_, true)));
  ASSERT_EQ(read_hello().status, 200);
  const std::uint16_t port = status().api_port;
  fs::remove(home_ / "agent-tokens.json");  // the save at exit writes it again

  ExitDecision first = on_exit_request(controller_->shutting_down, 0);
  ASSERT_TRUE(first.hold);
  ASSERT_TRUE(first.start_shutdown);
  std::optional<int> posted;
  ExitHooks hooks{.post_exit = [&](int code) {
                    posted = code;
                    EXPECT_FALSE(controller_->exec->sandbox_check_open()) << "the start-up check outlives the exit";
                    return true;
                  },
                  .cleanup_and_exit = [](int) { ADD_FAILURE() << "the event loop was reachable"; }};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_on(rt_, run_shutdown_task(controller_, hooks)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kShutdownDeadline);

  EXPECT_EQ(posted, 0);
  EXPECT_FALSE(on_exit_request(controller_->shutting_down, 0).hold) << "the exit request of the task passes";
  EXPECT_EQ(status().health, ServiceHealth::paused);
  EXPECT_TRUE(refuses_connections(port));
  const std::string saved = test::read_all(home_ / "agent-tokens.json");
  EXPECT_NE(saved.find("\"last_used_at\""), std::string::npos) << saved;

  Result<ServiceStatus> refused = run_on(rt_, service_toggle_connection(controller_, true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The connection is temporarily unavailable");
}

}  // namespace
}  // namespace qv::service
