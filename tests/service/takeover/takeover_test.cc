// The predecessor takeover and restore: the task adapter over the PowerShell and schtasks stand-ins, the transaction with
// its rollback, and the window commands over a production controller in a
// temporary home.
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
#include "service/toggles/connection_toggle.h"
#include "service/standin_fixture.h"
#include "service/startup_load.h"
#include "service/takeover/legacy_tasks.h"
#include "service/takeover/migration_record.h"
#include "service/takeover/takeover.h"
#include "support/async_runtime.h"

using namespace qv::stores;

namespace qv::service::takeover {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kWatchdog = "VelkFileBridge Watchdog";
constexpr const char* kApi = "VelkFileBridge API";
constexpr const char* kTunnel = "VelkFileBridge Tunnel";

// The stand-ins' tasks: each entry {enabled, running}; absent names are
// not registered.
json tasks_state(bool wd, bool api, bool tunnel) {
  json t = json::object();
  if (wd) t[kWatchdog] = {{"enabled", true}, {"running", true}, {"xml", "<Task>wd</Task>"}};
  if (api) t[kApi] = {{"enabled", true}, {"running", true}, {"xml", "<Task>api</Task>"}};
  if (tunnel) t[kTunnel] = {{"enabled", true}, {"running", false}, {"xml", "<Task>tn</Task>"}};
  return t;
}

// Records the phase on disk whenever a task is about to change.
class PhaseWatch final : public LegacyTasks {
 public:
  PhaseWatch(LegacyTasks& inner, fs::path dir) : inner_(inner), dir_(std::move(dir)) {}
  bool present() const override { return true; }
  Result<std::vector<TaskRecord>> probe() override { return inner_.probe(); }
  Status run(std::string_view name, TaskAction a) override {
    auto r = load_migration_record(dir_);
    phases.push_back(r ? r->phase : "none");
    return inner_.run(name, a);
  }
  std::vector<std::string> phases;

 private:
  LegacyTasks& inner_;
  fs::path dir_;
};

class TakeoverTest : public test::StandInTest {
 protected:
  TakeoverTest() { set_ui_language(Language::en); }
  void set_tasks(const json& tasks, const json& extra = json::object()) {
    json s = extra;
    s["tasks"] = tasks;
    set_state(s);
  }
  json tasks_now() { return state()["tasks"]; }
  std::vector<std::string> scheduler_calls() {
    std::vector<std::string> out;
    for (const std::string& c : calls())
      if (c.starts_with("schtasks ")) out.push_back(c.substr(9));
    return out;
  }
  MigrationRecord record() {
    auto r = load_migration_record(home_);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : MigrationRecord{};
  }

  ScheduledTaskTool tool_{tool("powershell"), tool("schtasks")};
  fs::path home_ = dir_ / "home";
};

TEST_F(TakeoverTest, ProbeSendsTheExactScriptAndReadsTheThreeTasks) {
  set_tasks(tasks_state(false, true, false));
  auto probed = tool_.probe();
  ASSERT_TRUE(probed) << probed.error();
  ASSERT_EQ(probed->size(), 3u);
  EXPECT_EQ((*probed)[0], (TaskRecord{kWatchdog, false, false, false, ""}));
  EXPECT_EQ((*probed)[1], (TaskRecord{kApi, true, true, true, "<Task>api</Task>"}));

  set_tasks(tasks_state(true, true, true), {{"probe_exit", 1}});
  EXPECT_EQ(tool_.probe().error(), "Reading the legacy task failed; check the Task Scheduler permissions");
  set_tasks(tasks_state(true, true, true), {{"probe_output", "{\"name\": 1}"}});
  EXPECT_EQ(tool_.probe().error(), "Failed to parse the legacy task state");
  ScheduledTaskTool missing(dir_ / "no-powershell", dir_ / "no-schtasks");
  EXPECT_EQ(missing.probe().error(), "Could not read the legacy scheduled task");
  EXPECT_EQ(missing.run(kApi, TaskAction::end).error(), "Could not invoke the Task Scheduler");
  EXPECT_EQ(tool_.run("velkfilebridge api", TaskAction::end).error(),
            "The migration record contains an unknown task; the operation was refused");
  EXPECT_EQ(scheduler_calls().size(), 0u) << "a refused name started schtasks";
}

TEST_F(TakeoverTest, TransactionRecordsFirstThenDisablesAndEndsEveryExistingTask) {
  set_tasks(tasks_state(true, true, false));
  PhaseWatch watch(tool_, home_);
  fs::create_directories(home_);
  json funnel = {{"Web", {{"x", 1}}}};
  ASSERT_TRUE(legacy_takeover_transaction(watch, home_, true, funnel));

  EXPECT_EQ(scheduler_calls(), (std::vector<std::string>{
                                   "/Change /TN VelkFileBridge Watchdog /DISABLE",
                                   "/End /TN VelkFileBridge Watchdog",
                                   "/Change /TN VelkFileBridge API /DISABLE",
                                   "/End /TN VelkFileBridge API",
                               }));
  for (const std::string& p : watch.phases) EXPECT_EQ(p, "stopping_legacy");
  MigrationRecord r = record();
  EXPECT_EQ(r.phase, "legacy_stopped");
  ASSERT_EQ(r.tasks.size(), 3u);
  EXPECT_EQ(r.tasks[1], (TaskRecord{kApi, true, true, true, "<Task>api</Task>"})) << "the snapshot is the state before";
  EXPECT_FALSE(r.tasks[2].exists);
  EXPECT_EQ(r.prior_funnel, funnel);
  EXPECT_EQ(tasks_now()[kApi]["enabled"], false);
  EXPECT_EQ(tasks_now()[kApi]["running"], false);

  // The unfinished record blocks the next takeover.
  EXPECT_EQ(legacy_takeover_transaction(tool_, home_, true, nullptr).error(),
            "An unfinished migration transaction exists; restore the legacy version first");
  EXPECT_EQ(legacy_takeover_transaction(tool_, home_, false, nullptr).error(),
            "Development mode uses simulated adapters; changing production tasks, tunnels, and autostart entries "
            "is forbidden");
}

TEST_F(TakeoverTest, AFailureHalfWayPutsTheTasksBackAsTheyWere) {
  const json before = tasks_state(true, true, true);
  set_tasks(before, {{"commands", {{"/Change /TN VelkFileBridge API /DISABLE", {{"exit", 1}}}}}});
  fs::create_directories(home_);
  Status r = legacy_takeover_transaction(tool_, home_, true, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Takeover failed: VelkFileBridge API: disable failed; check whether administrator rights are required; "
            "The legacy task state was restored");
  EXPECT_EQ(tasks_now(), before);
  EXPECT_EQ(record().phase, "rolled_back");

  set_tasks(json::object());
  EXPECT_EQ(legacy_takeover_transaction(tool_, home_, true, nullptr).error(),
            "No legacy scheduled task was found; no takeover is needed")
      << "a rolled-back record lets a new takeover start";
}

TEST_F(TakeoverTest, RestorePlansTheCallsFromRecordedAndCurrentState) {
  struct Case {
    bool rec_enabled, rec_running, now_enabled, now_running;
    std::vector<std::string> calls;
  } cases[] = {
      {false, false, true, true, {"/End", "/Change /DISABLE"}},
      {true, false, false, true, {"/End", "/Change /ENABLE"}},
      {true, true, false, false, {"/Change /ENABLE", "/Run"}},
      {false, true, false, false, {"/Change /ENABLE", "/Run", "/Change /DISABLE"}},
      {false, true, true, true, {"/Change /DISABLE"}},
      {true, true, true, true, {}},
  };
  for (const Case& c : cases) {
    set_tasks({{kApi, {{"enabled", c.now_enabled}, {"running", c.now_running}}}});
    std::vector<TaskRecord> recorded = {{kWatchdog, false, false, false, ""},
                                        {kApi, true, c.rec_enabled, c.rec_running, ""},
                                        {kTunnel, false, false, false, ""}};
    Status s = restore_legacy_tasks(tool_, recorded);
    ASSERT_TRUE(s) << s.error();
    std::vector<std::string> got;
    for (std::string call : scheduler_calls()) {
      call.erase(call.find(" /TN VelkFileBridge API"), std::string(" /TN VelkFileBridge API").size());
      got.push_back(call);
    }
    EXPECT_EQ(got, c.calls) << c.rec_enabled << c.rec_running << c.now_enabled << c.now_running;
    EXPECT_EQ(tasks_now()[kApi]["enabled"], c.rec_enabled);
    EXPECT_EQ(tasks_now()[kApi]["running"], c.rec_running);
    fs::remove(state_file().string() + ".calls");
  }

  std::vector<TaskRecord> running = {{kApi, true, true, true, ""}};
  set_tasks({{kApi, {{"enabled", true}, {"running", false}}}}, {{"run_exits", {kApi}}});
  EXPECT_EQ(restore_legacy_tasks(tool_, running).error(), "VelkFileBridge API was not restored to its original state");
  set_tasks(json::object());
  EXPECT_EQ(restore_legacy_tasks(tool_, running).error(),
            "The legacy task no longer exists; it cannot be restored from the snapshot");
}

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
  void TearDown() override { (void)run_on(rt_, service::service_toggle_connection(controller_, false)); }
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
