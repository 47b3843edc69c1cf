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

// A repository deeper than the search before the job goes may be changed
// by the command: its job is told so, and fails, as one whose check after
// the job could not finish.
TEST(ContainedRunWin, ARepositoryBeyondTheSearchIsNamedInTheResult) {
  struct Case {
    int depth;  // of the folder holding .git, below the working folder
    bool named;
  } const cases[] = {{32, false}, {33, true}};
  for (const Case& c : cases) {
    test::TempDir dir;
    std::filesystem::path repo = dir / "work";
    std::string shown;
    for (int i = 1; i <= c.depth; ++i) {
      repo /= "d";
      shown += i == 1 ? "d" : "\\d";
    }
    std::filesystem::create_directories(repo / ".git" / "hooks");
    test::write_all(repo / ".git" / "config", "[core]\n");
    std::filesystem::create_directories(dir / "scratch");
    const SpawnOptions child = test::test_child({"exit:0"});
    auto launch = resolve_launch(LaunchShell::none, files::path_text(child.program), child.args, "");
    ASSERT_TRUE(launch) << launch.error().text;
    ContainedCommand command;
    command.launch = *launch;
    command.working_dir = dir / "work";
    command.scratch_dir = dir / "scratch";
    command.writable_working_dir = true;
    command.timeout = std::chrono::seconds(20);
    for (const auto& entry : environment_entries()) command.environment.push_back(entry);
    auto r = run_contained(command);
    ASSERT_TRUE(r) << c.depth << ": " << r.error().text;
    EXPECT_EQ(r->exit_code, 0) << c.depth;
    if (c.named) {
      ASSERT_EQ(r->git_unchecked.size(), 1u) << c.depth;
      EXPECT_TRUE(r->git_unchecked[0].starts_with(shown + ": the search for repositories goes no deeper than 32"))
          << r->git_unchecked[0];
    } else {
      EXPECT_TRUE(r->git_unchecked.empty()) << r->git_unchecked.front();
    }
  }
}

}  // namespace
}  // namespace qv::platform
