// The predecessor takeover's window commands over a production controller
// in a temporary home (the adapter and the transaction: legacy_tasks_test.cc).
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/stores/bridge_config.h"
#include "core/api/api_state.h"
#include "core/base/language.h"
#include "core/exec/exec_runtime.h"
#include "service/toggles/connection_toggle.h"
#include "service/startup_load.h"
#include "service/takeover/legacy_tasks.h"
#include "service/takeover/migration_record.h"
#include "service/takeover/takeover.h"
#include "service/takeover/takeover_fixture.h"
#include "support/async_runtime.h"

using namespace qv::stores;

namespace qv::service::takeover {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The window commands over a production controller whose data folder is
// a temporary home and whose API binds a free port.
class TakeoverCommands : public TakeoverTest {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / "shared");
    test::write_all(home_ / "config.json",
                    json{{"port", 0}, {"roots", {{"shared", (home_ / "shared").string()}}}}.dump());
    test::write_all(home_ / "token", "legacy-file-token-for-tests-0123456789abcdef");
    controller_ = service::load_service_controller(RunProfile{ProfileKind::production, home_});
    // A free port, so that parallel runs and the real program stay apart.
    BridgeConfig config = api::read_api_state(*controller_->api_state);
    config.port = 0;
    controller_->api_state->set_config(config);
  }
  void TearDown() override {
    (void)run_on(rt_, service::service_toggle_connection(controller_, false));
    controller_->exec->end_deferred_sandbox_check();
  }
  void set_node(json extra) {
    extra["status"] = json::parse(
        R"({"BackendState":"Running","Self":{"Online":true},"CertDomains":["node.tail.ts.net"]})");
    extra["tasks"] = tasks_state(true, true, true);
    set_state(extra);
  }
  std::shared_ptr<ScheduledTaskTool> tasks_ = std::make_shared<ScheduledTaskTool>(tool("powershell"), tool("schtasks"));
  test::AsyncRuntime rt_{4};
  std::shared_ptr<ServiceController> controller_;
};

TEST_F(TakeoverCommands, TakeoverEndsActiveAndRestoreBringsTasksAndFunnelBack) {
  const json before_funnel = json::parse(R"({"AllowFunnel":{"node.tail.ts.net:443":true},
      "TCP":{"443":{"HTTPS":true}},
      "Web":{"node.tail.ts.net:443":{"Handlers":{"/":{"Proxy":"http://127.0.0.1:18790"}}}}})");
  json s;
  s["serve_config"] = before_funnel;
  s["end_clears_serve"] = kTunnel;  // the predecessor's entry goes with its tunnel task
  set_node(s);
  const json before_tasks = tasks_now();

  Status taken = run_on(rt_, takeover_legacy(controller_, tasks_));
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(record().phase, "active");
  EXPECT_EQ(record().prior_funnel, before_funnel);
  EXPECT_TRUE(controller_->api_state->legacy_api_enabled.load());
  EXPECT_TRUE(controller_->status_channel.get().api_up);
  for (const char* name : {kWatchdog, kApi, kTunnel}) {
    EXPECT_EQ(tasks_now()[name]["enabled"], false) << name;
    EXPECT_EQ(tasks_now()[name]["running"], false) << name;
  }

  auto checked = run_on(rt_, check_legacy(controller_, tasks_));
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["needs_takeover"], true);
  EXPECT_EQ((*checked)["can_restore"], true);
  EXPECT_EQ((*checked)["migration_phase"], "active");
  EXPECT_FALSE((*checked)["tasks"][0].contains("xml"));

  // Our own entry is withdrawn by the pause; the predecessor's comes back.
  Status restored = run_on(rt_, restore_legacy(controller_, tasks_));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(record().phase, "restored");
  EXPECT_EQ(tasks_now(), before_tasks);
  const json web = state()["serve_config"]["Web"];
  EXPECT_EQ(web["node.tail.ts.net:443"]["Handlers"]["/"]["Proxy"], "http://127.0.0.1:18790") << web.dump();
  const std::vector<std::string> all = calls();
  EXPECT_NE(std::ranges::find(all, "tailscale funnel --bg --https=443 18790"), all.end());
  EXPECT_FALSE(controller_->status_channel.get().api_up) << "the built-in service stays paused";

  auto after = run_on(rt_, check_legacy(controller_, tasks_));
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["can_restore"], false);
  EXPECT_EQ((*after)["migration_phase"], "restored");
}

TEST_F(TakeoverCommands, TwoTakeoversTogetherLeaveOneWholeSnapshot) {
  set_node(json{{"probe_delay_ms", 150}});
  const json before_tasks = tasks_now();
  auto first = asio::co_spawn(rt_.executor(), takeover_legacy(controller_, tasks_), asio::use_future);
  auto second = asio::co_spawn(rt_.executor(), takeover_legacy(controller_, tasks_), asio::use_future);
  ASSERT_EQ(first.wait_for(120s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(120s), std::future_status::ready);
  Status a = first.get();
  Status b = second.get();
  EXPECT_NE(a.has_value(), b.has_value()) << "exactly one takeover succeeds";
  Status refused = a ? b : a;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "An unfinished migration transaction exists; restore the legacy version first");

  MigrationRecord r = record();
  EXPECT_EQ(r.phase, "active");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(r.tasks[i].enabled) << r.tasks[i].name << ": the snapshot was taken after the tasks were disabled";
    EXPECT_EQ(r.tasks[i].running, bool(before_tasks[r.tasks[i].name]["running"]));
  }
}

TEST_F(TakeoverCommands, RefusedOutsideProductionAndWhereNoPredecessorExists) {
  auto absent = system_legacy_tasks();
#ifndef _WIN32
  EXPECT_FALSE(absent->present());
  auto state = inspect_legacy_state(*absent, home_, 1);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->needs_takeover);
  EXPECT_EQ(state->tasks.size(), 3u);
  std::shared_ptr<LegacyTasks> none = std::move(absent);
  EXPECT_EQ(run_on(rt_, takeover_legacy(controller_, none)).error(), no_predecessor_refusal());
  EXPECT_EQ(run_on(rt_, restore_legacy(controller_, none)).error(), no_predecessor_refusal());
#endif
  auto dev = service::load_service_controller(RunProfile{ProfileKind::development, dir_ / "dev"});
  EXPECT_EQ(run_on(rt_, takeover_legacy(dev, tasks_)).error(),
            "Development mode uses simulated adapters; changing production tasks, tunnels, and autostart entries "
            "is forbidden");
  EXPECT_FALSE(fs::exists(state_file().string() + ".calls")) << "a refusal ran a tool";
}

}  // namespace
}  // namespace qv::service::takeover
