// The exec switch as the window's command runs it: switching on runs the
// sandbox check first, and a sandbox that cannot contain commands keeps
// the switch off with the reason in the answer and in the runtime log.
#include <gtest/gtest.h>

#include "core/exec/exec_runtime.h"
#include "core/stores/log_page.h"
#include "core/stores/log_store.h"
#include "service/operations/operations_fixture.h"
#include "service/toggles/exec_switch.h"

namespace qv::service {
namespace {

using test::run_on;

class ExecSwitch : public test::OperationsHome {
 protected:
  bool saved_on() {
    return nlohmann::json::parse(test::read_all(home_ / "desktop-state.json")).value("exec_enabled", false);
  }
  std::string runtime_log() {
    std::string all;
    for (const auto& line : stores::runtime_log_since(*controller_->runtime_log, std::nullopt).entries)
      all += line.text + "\n";
    return all;
  }
};

TEST_F(ExecSwitch, ASandboxThatCannotContainCommandsKeepsThemOffAndSaysWhy) {
  ASSERT_TRUE(controller_->exec);
  const std::filesystem::path scratch = controller_->exec->scratch_dir();
  // The check's folders cannot be made: a file stands where they go.
  std::filesystem::remove_all(scratch);
  test::write_all(scratch, "not a folder");

  Status on = run_on(rt_, set_exec_enabled(controller_, true));
  ASSERT_FALSE(on);
  EXPECT_NE(on.error().find("Command execution stays off: the sandbox is unavailable ("), std::string::npos)
      << on.error();
  EXPECT_NE(on.error().find("the probe's folders"), std::string::npos) << on.error();
  EXPECT_FALSE(controller_->exec->enabled());
  EXPECT_FALSE(saved_on());
  const std::string log = runtime_log();
  EXPECT_NE(log.find("Command execution stays off: the sandbox is unavailable"), std::string::npos) << log;
  EXPECT_EQ(log.find("Command execution is on"), std::string::npos) << log;

  // Once the check can run, the switch goes on as asked.
  std::filesystem::remove(scratch);
  std::filesystem::create_directories(scratch);
  on = run_on(rt_, set_exec_enabled(controller_, true));
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(controller_->exec->enabled());
  EXPECT_TRUE(saved_on());
  EXPECT_NE(runtime_log().find("Command execution is on"), std::string::npos);
  // The check leaves nothing of its probe behind.
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

TEST_F(ExecSwitch, ProbeFoldersOfACutShortCheckGoAtTheNextStart) {
  test::TempDir scratch;
  // An earlier run ended in the middle of its check.
  std::filesystem::create_directories(scratch / "probe-earlier-123" / "hidden");
  test::write_all(scratch / "probe-earlier-123" / "hidden" / "secret", "s");
  test::write_all(scratch / "job-output.txt", "a job's");
  remove_probes_of_earlier_runs(scratch.path());
  EXPECT_FALSE(std::filesystem::exists(scratch / "probe-earlier-123"));
  EXPECT_TRUE(std::filesystem::exists(scratch / "job-output.txt"));
}

}  // namespace
}  // namespace qv::service
