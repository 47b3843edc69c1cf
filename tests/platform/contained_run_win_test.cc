// What a command's run reports on Windows, where the exit code that says
// "still running" (259, STILL_ACTIVE) is also a code a program may exit with.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/files/components.h"
#include "platform/env.h"
#include "platform/sandbox.h"
#include "support/scoped_env.h"
#include "support/test_child.h"

namespace qv::platform {
namespace {

// A command that exits with 259 has ended all the same: the run reports
// that code, without waiting for the time-out.
TEST(ContainedRunWin, AnExitCodeOf259IsTheCommandsOwn) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "scratch");
  const SpawnOptions child = test::test_child({"exit:259"});
  auto launch = resolve_launch(LaunchShell::none, files::path_text(child.program), child.args, "");
  ASSERT_TRUE(launch) << launch.error().text;
  ContainedCommand c;
  c.launch = *launch;
  c.working_dir = dir.path();
  c.scratch_dir = dir / "scratch";
  c.contained = false;
  c.timeout = std::chrono::seconds(20);
  for (const auto& entry : environment_entries()) c.environment.push_back(entry);
  auto r = run_contained(c);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 259);
  EXPECT_FALSE(r->stop_failure) << *r->stop_failure;
}

}  // namespace
}  // namespace qv::platform
