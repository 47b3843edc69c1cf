/*
 * Starts small scripted children and checks what the parent can observe of them: arguments,
 * streams, folder, environment, exit code and the limits on capturing. Where a child really runs,
 * test::test_child describes it, ChildProcess::spawn starts it, and the test then either collects
 * its output with capture_output or drives the pipe and the waits by hand. Capturing leaves the
 * exit status to be fetched afterwards with wait on the same child. The tests at the end start no
 * process and check command-line quoting and error names alone.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "platform/error_kind.h"
#include "platform/fs.h"
#include "support/scoped_env.h"
#include "support/test_child.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;
using Clock = std::chrono::steady_clock;

// The child is local to this function and only its output is returned, so a test that needs the
// exit status has to spawn and capture for itself. The budget starts counting after the spawn.
platform::Captured run_captured(const platform::SpawnOptions& o, platform::CaptureLimits limits = {},
                                std::chrono::milliseconds budget = 20s) {
  auto child = ChildProcess::spawn(o);
  EXPECT_TRUE(child) << child.error().message();
  auto cap = platform::capture_output(*child, Clock::now() + budget, limits);
  EXPECT_TRUE(cap);
  return *cap;
}

TEST(Process, ArgumentsReachTheChildExactlyWithoutAShell) {
  const std::vector<std::string> args = {
      "plain",          "two words",      "",          "tab\there",        "quote\"inside",
      "trailing\\",     "back\\\\\"slash", "$(echo x)", "a;b&&c|d>e",       "%PATH%",
      "\xe6\x97\xa5\xe6\x9c\xac", "*",    "-dash",     "ends with space ", "\\\\server\\share\\",
  };
  // Everything after echo-args is data for that step, printed with a newline after each argument.
  // The empty argument must therefore appear as a blank line, and $(echo x), %PATH% and * must
  // come back unexpanded.
  std::vector<std::string> steps = {"echo-args"};
  steps.insert(steps.end(), args.begin(), args.end());
  auto cap = run_captured(test::test_child(steps));
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(cap.out, expected);
  EXPECT_FALSE(cap.timed_out);
}

TEST(Process, StandardInputIsTheNullDeviceAndStreamsAreSeparate) {
  auto cap = run_captured(test::test_child({"out:to-out", "err:to-err", "stdin"}));
  EXPECT_EQ(cap.out, "to-out");
  EXPECT_EQ(cap.err, "to-err");
}

TEST(Process, ExitCodeAndWorkingFolderAndEnvironment) {
  test::TempDir dir;
  auto o = test::test_child({"cwd", "exit:7"});
  o.working_dir = dir.path();
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child);
  auto cap = platform::capture_output(*child, Clock::now() + 20s, {});
  ASSERT_TRUE(cap);
  // The printed folder is resolved first, so another spelling of the same folder passes; one that
  // cannot be resolved becomes an empty path and fails.
  EXPECT_EQ(platform::canonical(cap->out).value_or(""), dir.path());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);

  test::ScopedEnv inherited("QV_PROCESS_TEST_VAR", "from-parent");
  EXPECT_EQ(run_captured(test::test_child({"env:QV_PROCESS_TEST_VAR"})).out, "from-parent");
}

TEST(Process, MissingProgramFailsToStartWithNotFound) {
  test::TempDir dir;
  platform::SpawnOptions o;
  o.program = dir / "no-such-tool.exe";
  auto child = ChildProcess::spawn(o);
  ASSERT_FALSE(child);
  auto kind = platform::io_error_kind(child.error());
  EXPECT_EQ(kind, platform::IoErrorKind::not_found);
  EXPECT_EQ(platform::io_error_kind_description(kind), "entity not found");
}

TEST(Process, CaptureIsBoundedAndThePipeIsDrained) {
  auto child = ChildProcess::spawn(test::test_child({"flood:3145728", "err:done"}));
  ASSERT_TRUE(child);
  // The child writes 3145728 bytes (3 MiB) and the output limit is 1 << 20 (1 MiB), so 2 MiB must
  // be read and dropped before its err step can run.
  auto cap = platform::capture_output(*child, Clock::now() + 30s, {1 << 20, 16});
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->out.size(), 1u << 20);
  EXPECT_EQ(cap->err, "done");  // the child got past its 3 MiB: nothing blocked it
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST(Process, DeadlineAndEarlyStopEndTheCapture) {
  {
    auto child = ChildProcess::spawn(test::test_child({"sleep:30000"}));
    ASSERT_TRUE(child);
    auto start = Clock::now();
    auto cap = platform::capture_output(*child, start + 200ms, {});
    ASSERT_TRUE(cap);
    EXPECT_TRUE(cap->timed_out);
    // A loose bound for slow machines, still well under the child's 30 seconds, so a capture that
    // waits for the child to end fails.
    EXPECT_LT(Clock::now() - start, 10s);
  }
  {
    auto child = ChildProcess::spawn(test::test_child({"out:line one\nready\n", "sleep:30000"}));
    ASSERT_TRUE(child);
    auto cap = platform::capture_output(*child, Clock::now() + 60s, {}, [](const auto& c) {
      return c.out.find("ready\n") != std::string::npos;
    });
    ASSERT_TRUE(cap);
    EXPECT_TRUE(cap->stopped_early);
    EXPECT_FALSE(cap->timed_out);
    EXPECT_EQ(cap->out, "line one\nready\n");
  }
}

TEST(Process, WaitTimesOutTerminateEndsTheChild) {
  auto child = ChildProcess::spawn(test::test_child({"sleep:30000"}));
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  char buf[16];
  auto r = out.read(buf, 50ms);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  auto early = child->wait_for(50ms);
  ASSERT_TRUE(early);
  // Two layers: the outer value says the wait itself worked, the inner one is empty while the
  // child still runs.
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(child->terminate());
  auto status = child->wait_for(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->has_value());
  // The exit code is optional; when there is none, -1 stands in for it and passes as non-zero.
  EXPECT_NE((*status)->code.value_or(-1), 0);
  // Once the child is gone the pipe reports its end.
  auto end = out.read(buf, 10s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->bytes, 0u);
  EXPECT_FALSE(end->timed_out);
  EXPECT_TRUE(child->terminate());  // an ended child: nothing to do, no error
}

TEST(CommandLine, QuotingFollowsTheRuntimeSplittingRules) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "a\\b"},
      {"dir\\ x\\", "\"dir\\ x\\\\\""},
      {"x\\\"y", "\"x\\\\\\\"y\""},
      {"tab\t", "\"tab\t\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::quote_windows_argument(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(platform::windows_command_line("C:\\Program Files\\Tailscale\\tailscale.exe",
                                           {"serve", "--https=443", "off"}),
            "\"C:\\Program Files\\Tailscale\\tailscale.exe\" serve --https=443 off");
}

TEST(ErrorKind, NamesAndDescriptions) {
  EXPECT_EQ(platform::io_error_kind_name(platform::IoErrorKind::connection_refused),
            "ConnectionRefused");
  EXPECT_EQ(platform::io_error_kind_description(platform::IoErrorKind::permission_denied),
            "permission denied");
  EXPECT_EQ(platform::io_error_kind(platform::SysError{0, "text only"}),
            platform::IoErrorKind::other);
}

}  // namespace
}  // namespace qv
