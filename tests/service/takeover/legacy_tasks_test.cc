// The predecessor's task adapter, its takeover transaction with the
// rollback, and the restore, over the PowerShell and schtasks stand-ins.
#include <gtest/gtest.h>

#include "service/takeover/takeover.h"
#include "service/takeover/takeover_fixture.h"

namespace qv::service::takeover {
namespace {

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

}  // namespace
}  // namespace qv::service::takeover
