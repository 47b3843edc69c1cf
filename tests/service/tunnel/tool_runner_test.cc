#include "service/tunnel/tool_runner.h"

#include <gtest/gtest.h>

#include "core/base/secrets.h"
#include "service/standin_fixture.h"
#include "service/tunnel/tool_locate.h"
#include "service/tunnel/tool_text.h"

using namespace qv::service::tunnel;

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string kLink = std::string(kTailscaleLoginPrefix) + "n0de1234abcd";
const std::vector<std::string> kPublish = {"funnel", "--bg", "--https=443", "18790"};

class ToolRunner : public test::StandInTest {
 protected:
  // The key is the arguments joined by spaces, such as "status --json", and must match the later
  // run exactly. The state is read and extended, not replaced, so one test can script several
  // commands; before the first there is no state file yet.
  void script(const std::vector<std::string>& args, json entry) {
    std::string key;
    for (const auto& a : args) key += (key.empty() ? "" : " ") + a;
    json s = std::filesystem::exists(state_file()) ? state() : json::object();
    s["commands"][key] = std::move(entry);
    set_state(s);
  }
  Result<std::string> run(const std::vector<std::string>& args,
                          std::chrono::milliseconds deadline = 20s) {
    // The limits come from the arguments first, so that a publishing command keeps its own rules,
    // and then just the deadline is replaced.
    ToolRunLimits limits = ToolRunLimits::for_args(args);
    limits.deadline = deadline;
    return run_tool_with_timeout(tool("tailscale"), args, limits);
  }
};

// Only the --bg forms, which publish an entry, count as change commands; "off" and "reset" get the
// same 90 seconds but not the link handling. Labels end up in messages, so they leave out values
// such as the local port, the tunnel name and the host.
TEST(ToolRunnerRules, DeadlinesLabelsAndChangeCommands) {
  struct Case {
    std::vector<std::string> args;
    int seconds;
    bool change;
    std::string label;
  } cases[] = {
      {{"status", "--json"}, 15, false, "status --json"},
      {{"serve", "status", "--json"}, 15, false, "serve status --json"},
      {{"funnel", "--bg", "--https=8443", "18790"}, 90, true, "funnel --bg --https=8443"},
      {{"serve", "--https=443", "off"}, 90, false, "serve --https=443 off"},
      {{"funnel", "reset"}, 90, false, "funnel"},
      {{"tunnel", "route", "dns", "id", "host.example"}, 30, false, "tunnel route dns"},
      {{"tunnel", "create", "secret-name"}, 30, false, "tunnel create"},
      {{"tunnel", "list", "--output", "json"}, 15, false, "tunnel list"},
      {{"tunnel", "login"}, 15, false, "tunnel login"},
      {{"version"}, 15, false, "version"},
      {{}, 15, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_deadline(c.args).count(), c.seconds) << c.label;
    EXPECT_EQ(is_serve_change_command(c.args), c.change) << c.label;
    EXPECT_EQ(command_label(c.args), c.label);
  }
}

TEST(ToolRunnerRules, TimeoutTexts) {
  // Output that is blank after trimming adds no "(output: ...)" part. The advice about access
  // controls in the next case belongs to change commands.
  EXPECT_EQ(tool_timeout_text({"serve", "status", "--json"}, 15s, "", " \n"),
            "Command timed out (serve status --json, waited 15 seconds); the child process was "
            "cancelled");
  EXPECT_EQ(tool_timeout_text(kPublish, 90s, "", ""),
            "Command timed out (funnel --bg --https=443, waited 90 seconds); the child process was "
            "cancelled. Check that Funnel is allowed in Tailscale Admin Console Access controls and "
            "that local proxy/VPN rules bypass Tailscale processes and domains");
  // Without arguments the label and its comma are both left out.
  EXPECT_EQ(tool_timeout_text({}, 15s, "", ""),
            "Command timed out (waited 15 seconds); the child process was cancelled");
  std::string token = std::string(kAgentTokenPrefix) + std::string(43, 'A');
  std::string masked = tool_timeout_text({"status", "--json"}, 15s, "leaked " + token, "");
  EXPECT_EQ(masked.find(token), std::string::npos) << masked;
  EXPECT_NE(masked.find("(output: leaked [token hidden])"), std::string::npos) << masked;
  // A sign-in link must survive the masking, since the user has to open it.
  EXPECT_NE(tool_timeout_text(kPublish, 90s, "visit " + kLink, "").find(kLink), std::string::npos);
}

TEST_F(ToolRunner, SuccessIsTheUntrimmedStandardOutput) {
  script({"status", "--json"}, {{"stdout", "  {\"ok\": true}\n"}, {"stderr", "noise"}});
  auto r = run({"status", "--json"});
  ASSERT_TRUE(r) << r.error();
  // The blanks and the newline are kept and the error stream is not mixed in, so the caller gets
  // exactly what the tool printed.
  EXPECT_EQ(*r, "  {\"ok\": true}\n");
  EXPECT_EQ(calls(), std::vector<std::string>{"tailscale status --json"});
}

TEST_F(ToolRunner, FailedExitSummarizesErrorThenOutput) {
  // The error stream wins over standard output. Blank lines are skipped and the first three others
  // are joined, so "four" is lost. "b" falls back to standard output, and "c", which printed
  // nothing, gets general advice.
  script({"a"}, {{"stderr", "one\n\ntwo\nthree\nfour\n"}, {"stdout", "ignored"}, {"exit", 3}});
  script({"b"}, {{"stdout", "from stdout\n"}, {"exit", 1}});
  script({"c"}, {{"exit", 255}});
  EXPECT_EQ(run({"a"}).error(), "Tool exit code 3: one / two / three");
  EXPECT_EQ(run({"b"}).error(), "Tool exit code 1: from stdout");
  EXPECT_EQ(run({"c"}).error(), "Tool exit code 255: Check the tool sign-in and permissions");
  // Tool output is masked before it is shown.
  std::string token = std::string(kAgentTokenPrefix) + std::string(43, 'k');
  script({"d"}, {{"stderr", "bad credential " + token + "\n"}, {"exit", 2}});
  EXPECT_EQ(run({"d"}).error(), "Tool exit code 2: bad credential [token hidden]");
}

TEST_F(ToolRunner, SignInLinkStopsAChangeCommandAtOnce) {
  // The tool hangs after the link, so it would not end by itself. The newline shows that the link
  // is complete, and the run can stop there, far below the 60-second deadline.
  script(kPublish, {{"stdout", "To authorize, visit:\n\n\t" + kLink + "\n\n"}, {"hang", true}});
  auto start = Clock::now();
  auto r = run(kPublish, 60s);
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Funnel is not enabled on this tailnet; open this link in your browser to "
                       "authorize it, then retry: " + kLink);
}

TEST_F(ToolRunner, TrailingLinkIsSentAfterTheOutputGoesQuiet) {
  std::vector<std::string> serve = {"serve", "--bg", "--https=443", "18790"};
  // No newline follows the link, so more of it could still come. It counts as complete once the
  // output has been quiet for a while, still long before the deadline.
  script(serve, {{"stderr", "visit " + kLink}, {"hang", true}});
  auto start = Clock::now();
  auto r = run(serve, 60s);
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tailnet_feature_disabled_message(serve, kLink));
}

TEST_F(ToolRunner, LinkBeforeAFailedExitGivesTheFeatureText) {
  // Without the link this exit would give the exit-code text; for a change command the link
  // explains the failure better.
  script(kPublish, {{"stdout", "visit " + kLink + "\n"}, {"exit", 1}, {"sleep_ms", 0}});
  EXPECT_EQ(run(kPublish).error(), tailnet_feature_disabled_message(kPublish, kLink));
  // Withdrawing is no change command: its failure is the exit-code text.
  std::vector<std::string> off = {"funnel", "--https=443", "off"};
  script(off, {{"stdout", "visit " + kLink + "\n"}, {"exit", 1}});
  EXPECT_EQ(run(off).error(), "Tool exit code 1: visit " + kLink);
}

TEST_F(ToolRunner, HangingToolIsKilledAtItsDeadline) {
  script(kPublish, {{"hang", true}});
  auto start = Clock::now();
  auto r = run(kPublish, 1s);
  EXPECT_LT(Clock::now() - start, 8s);
  ASSERT_FALSE(r);
  // The partial link check has nothing to work on here, so the plain timeout text is expected,
  // with the shortened deadline as the time waited.
  EXPECT_EQ(r.error(), tool_timeout_text(kPublish, 1s, "", ""));
  // What the tool printed before it was killed is added to the message, trimmed.
  script({"status", "--json"}, {{"stderr", "partial\n"}, {"hang", true}});
  EXPECT_EQ(run({"status", "--json"}, 1s).error(),
            "Command timed out (status --json, waited 1 seconds); the child process was cancelled "
            "(output: partial)");
}

TEST_F(ToolRunner, HangingStatusQueryEndsAfterFifteenSeconds) {
  script({"serve", "status", "--json"}, {{"hang", true}});
  // No limits are passed, so the deadline comes from the arguments. This test really waits the 15
  // seconds.
  auto r = run_tool_with_timeout(tool("tailscale"), {"serve", "status", "--json"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Command timed out (serve status --json, waited 15 seconds); the child process was "
            "cancelled");
}

TEST_F(ToolRunner, OutputIsBoundedAndInvalidUtf8IsReplaced) {
  script({"big"}, {{"flood", 3 * 1024 * 1024}});
  auto r = run({"big"});
  ASSERT_TRUE(r);
  // 3 MiB are asked for and 2 MiB (2,097,152 bytes) are kept. Too much output cuts the result but
  // does not fail the run.
  EXPECT_EQ(r->size(), 2097152u);
  // The shell's printf turns \377 into the byte 0xFF, which cannot occur in UTF-8.
  test::write_all(dir_ / "bad-utf8", "#!/bin/sh\nprintf 'a\\377b'\n");
  std::filesystem::permissions(dir_ / "bad-utf8", std::filesystem::perms::owner_all);
  auto bad = run_tool_with_timeout(dir_ / "bad-utf8", {"x"});
  ASSERT_TRUE(bad);
  // The bad byte becomes U+FFFD, three bytes long. The literal is split because "b" is a hex digit
  // and would otherwise be read as part of the last escape.
  EXPECT_EQ(*bad, "a\xef\xbf\xbd" "b");
}

TEST_F(ToolRunner, StartFailures) {
  EXPECT_EQ(run_tool_with_timeout(dir_ / "missing", {"status"}).error(),
            "Failed to start the tool: entity not found");
  // The file is written without the execute permission that bad-utf8 was given above, so it exists
  // but can't be started.
  test::write_all(dir_ / "not-executable", "#!/bin/sh\n");
  EXPECT_EQ(run_tool_with_timeout(dir_ / "not-executable", {"status"}).error(),
            "Failed to start the tool: permission denied");
}

TEST(ToolRunnerByName, MissingTailscaleIsNotDetected) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  // The lookup may find an installed tool even with an empty folder as PATH; the expected text
  // could not appear then.
  if (locate_tool_executable(TunnelTool::tailscale)) GTEST_SKIP() << "tailscale is installed here";
  EXPECT_EQ(run_tool_by_name({"status", "--json"}).error(),
            "Tailscale was not detected; install it and sign in first");
}

}  // namespace
}  // namespace qv
