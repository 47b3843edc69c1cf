// Commands in the real sandbox (bubblewrap) through the launcher and the
// agent endpoints: what a command may write and read, its limits, and that
// nothing of a job outlives it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <csignal>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/access/access_runtime.h"
#include "core/exec/abort.h"
#include "core/exec/launcher.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/sandbox.h"
#include "support/exec_fixture.h"
#include "support/sandbox_required.h"

using namespace qv::exec;

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExecFixture;

std::string unique_marker() {
  std::uint8_t b[4];
  (void)platform::fill_random(b);
  return std::to_string(1000 + (b[0] | b[1] << 8 | (b[2] & 0x7f) << 16)) + ".5";
}

// Calls `visit(pid, command line)` for every process on the machine. A process that ends while
// it is being read has no command line any more and is passed over.
template <class Visit>
void for_each_process(Visit visit) {
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto cmd = platform::read_file(std::string("/proc/") + e->d_name + "/cmdline", 1 << 20);
    if (!cmd) continue;
    std::replace(cmd->begin(), cmd->end(), '\0', ' ');
    visit(std::stoi(e->d_name), *cmd);
  }
  if (d) ::closedir(d);
}

// Whether any process on the machine runs with `needle` in its command line.
bool process_with(const std::string& needle) {
  bool found = false;
  for_each_process([&](int, const std::string& cmd) {
    if (cmd.find(needle) != std::string::npos && cmd.find("sh -c") == std::string::npos) found = true;
  });
  return found;
}

// Ends this test's own left-over processes (found by their marker).
void kill_processes_with(const std::string& needle) {
  for_each_process([&](int pid, const std::string& cmd) {
    if (cmd.find(needle) != std::string::npos) ::kill(pid, SIGKILL);
  });
}

// Processes that were killed may take a moment to be gone from /proc.
bool gone_eventually(const std::string& needle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (process_with(needle)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    secret = fx.home() / "secret";
    fs::create_directories(secret);
    std::ofstream(secret / "key") << "private";
    std::ofstream(fx.home() / "token") << "connector-credential";
    fs::create_directories(fx.files() / ".git" / "hooks");
    std::ofstream(fx.files() / ".git" / "config") << "[core]\n";
    outside = fx.home().parent_path() / ("qv-outside-" + unique_marker());
    fs::create_directories(outside);
    fx.runtime->read_protected.push_back(secret);
  }
  void TearDown() override { fs::remove_all(outside); }

  // Runs a shell command text in the root folder through the launcher.
  std::expected<SandboxLaunchOutcome, std::string> run(const std::string& text, std::uint64_t timeout_sec = 20,
                                                       std::shared_ptr<std::atomic<bool>> cancel = nullptr,
                                                       bool unsandboxed = false) {
    ExecJobSpec spec;
    spec.root = "files";
    spec.mode = ExecMode::sh;
    spec.program = "sh";
    spec.command = text;
    spec.timeout_sec = timeout_sec;
    spec.unsandboxed = unsandboxed;
    spec.cwd = cwd;
    spec.working_dir = fs::canonical(fx.files() / cwd);
    return launch_sandboxed_command(SandboxLaunchInputs{fx.runtime, "tok-agent", spec, fx.home() / "exec-tmp" / "job_t",
                                                        512, cancel ? cancel : std::make_shared<std::atomic<bool>>()});
  }

  ExecFixture fx;
  fs::path secret;
  fs::path outside;
  std::string cwd;  // below the root folder
};

TEST_F(Sandbox, WritesOnlyInTheWorkingAndScratchFolders) {
  REQUIRE_SANDBOX();
  auto r = run("echo w > here.txt && echo s > \"$TMPDIR/s.txt\" && echo ok; "
               "echo x > " + outside.string() + "/f 2>/dev/null || echo outside-refused; "
               "echo x >> .git/config 2>/dev/null || echo config-refused; "
               "touch .git/hooks/pre-commit 2>/dev/null || echo hooks-refused");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "ok\noutside-refused\nconfig-refused\nhooks-refused\n") << r->stderr_text;
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_TRUE(fs::exists(fx.files() / "here.txt"));
  EXPECT_FALSE(fs::exists(outside / "f"));
  EXPECT_FALSE(fs::exists(fx.files() / ".git" / "hooks" / "pre-commit"));
}

TEST_F(Sandbox, DataFolderAndReadProtectedFoldersAreHidden) {
  REQUIRE_SANDBOX();
  auto r = run("cat " + (fx.home() / "token").string() + " " + (secret / "key").string() + " 2>/dev/null; "
               "ls -A " + secret.string() + "; echo end");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "end\n");
  // A read-only command does not get its working folder writable.
  ExecJobSpec spec;
  spec.root = "files";
  spec.program = "git";
  spec.args = {"--version"};
  spec.working_dir = fs::canonical(fx.files());
  auto v = launch_sandboxed_command(SandboxLaunchInputs{fx.runtime, "tok-agent", spec, fx.home() / "exec-tmp" / "j2",
                                                        512, std::make_shared<std::atomic<bool>>()});
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE(v->stdout_text.starts_with("git version")) << v->stdout_text << v->stderr_text;
}

// The fixture's root folder lies inside the data folder, as the development
// profile keeps it: the data folder is hidden, the root's other folders are
// not (read-only), a read-protected folder inside the root still is.
TEST_F(Sandbox, AuthorizedFoldersInsideTheDataFolderStayVisible) {
  REQUIRE_SANDBOX();
  fs::create_directories(fx.files() / "proj");
  fs::create_directories(fx.files() / "remote");
  std::ofstream(fx.files() / "remote" / "f") << "shared";
  fs::create_directories(fx.files() / "private");
  std::ofstream(fx.files() / "private" / "key") << "private";
  fx.runtime->read_protected.push_back(fx.files() / "private");
  cwd = "proj";
  auto r = run("cat ../remote/f; echo; echo x > ../remote/g 2>/dev/null || echo read-only; "
               "ls -A ../private; cat " + (fx.home() / "token").string() + " 2>/dev/null; echo x > here && echo end");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "shared\nread-only\nend\n") << r->stderr_text;
  EXPECT_FALSE(fs::exists(fx.files() / "remote" / "g"));
}

TEST_F(Sandbox, NothingOutlivesItsJob) {
  REQUIRE_SANDBOX();
  struct Case {
    const char* name;
    bool sandboxed;
    bool cancel;
    std::uint64_t timeout;
  };
  const Case cases[] = {{"ends", true, false, 20},    {"times-out", true, false, 1},
                        {"cancelled", true, true, 20}, {"unsandboxed-ends", false, false, 20},
                        {"unsandboxed-times-out", false, false, 1}};
  for (const auto& c : cases) {
    const std::string marker = unique_marker();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // A background child that would outlive the command (in its own
    // session too), then, for the time-out and cancel cases, a wait.
    // Without a cgroup per job an uncontained command's own new session
    // is out of reach; the sandbox's pid namespace holds it either way.
    const bool escape = c.sandboxed || platform::sandbox_limit_support().tracks_descendants;
    const std::string text = (escape ? "setsid sleep " + marker + " & " : std::string()) + "sleep " + marker + " & echo started; " +
                             (c.timeout == 20 && !c.cancel ? "exit 0" : "sleep 300");
    std::thread canceller;
    if (c.cancel)
      canceller = std::thread([&] {
        while (!process_with("sleep " + marker)) std::this_thread::yield();
        cancel->store(true);
      });
    auto r = run(text, c.timeout, cancel, !c.sandboxed);
    if (canceller.joinable()) canceller.join();
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->timed_out, c.timeout == 1) << c.name;
    EXPECT_EQ(r->cancelled, c.cancel) << c.name;
    EXPECT_EQ(r->stop_failure, std::nullopt) << c.name;
    if (c.sandboxed || !c.cancel) {
      EXPECT_TRUE(gone_eventually("sleep " + marker)) << c.name;
    }
  }
}

// A process of an unsandboxed job that left its session and keeps the
// output open: with a cgroup per job it is ended with the job; without one
// it is out of reach, and the cancel says so instead of being reported as
// done.
TEST_F(Sandbox, ACancelThatCannotStopTheCommandIsReported) {
  REQUIRE_SANDBOX();
  const std::string marker = unique_marker();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([&] {
    while (!process_with("sleep " + marker)) std::this_thread::yield();
    cancel->store(true);
  });
  auto r = run("setsid sleep " + marker + " & echo started; sleep 300", 20, cancel, true);
  canceller.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->cancelled);
  if (platform::sandbox_limit_support().tracks_descendants) {
    EXPECT_EQ(r->stop_failure, std::nullopt);
    EXPECT_TRUE(gone_eventually("sleep " + marker));
  } else {
    ASSERT_TRUE(r->stop_failure);
    EXPECT_NE(r->stop_failure->find("still holds its output open"), std::string::npos) << *r->stop_failure;
    kill_processes_with("sleep " + marker);
  }
}

TEST_F(Sandbox, OutputIsCutAtTheCap) {
  REQUIRE_SANDBOX();
  auto big = run("head -c 200000 /dev/zero | tr '\\0' a; head -c 10 /dev/zero | tr '\\0' e >&2");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->stdout_text.size(), 131'072u);
  EXPECT_EQ(big->stderr_text, "eeeeeeeeee");
  EXPECT_TRUE(big->truncated);
  auto exact = run("head -c 131072 /dev/zero | tr '\\0' a");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->stdout_text.size(), 131'072u);
  EXPECT_FALSE(exact->truncated);
  auto silent = run("true");
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->stdout_text + silent->stderr_text, "");
}

TEST_F(Sandbox, ClosedOutputStillTimesOut) {
  REQUIRE_SANDBOX();
  auto r = run("exec >&- 2>&-; sleep 30", 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->exit_code);
}

TEST_F(Sandbox, ForkAndMemoryBombsAreBounded) {
  REQUIRE_SANDBOX();
  SKIP_UNLESS(platform::sandbox_limit_support().processes,
              "no process limit can be set here (root without a pids cgroup)");
  // Processes: the bomb hits the limit and the job ends at its time-out
  // with every process gone.
  const std::string marker = unique_marker();
  auto fork_bomb = run("b() { sleep " + marker + "; b | b & }; b", 3);
  ASSERT_TRUE(fork_bomb) << fork_bomb.error();
  EXPECT_TRUE(gone_eventually("sleep " + marker));
  // Memory: tail keeps 1.4 GB of a stream in memory, over the 512 MB limit.
  auto memory_bomb = run("head -c 1500000000 /dev/zero | tail -c 1400000000 | wc -c", 60);
  ASSERT_TRUE(memory_bomb) << memory_bomb.error();
  EXPECT_FALSE(memory_bomb->timed_out);
  EXPECT_NE(memory_bomb->stdout_text, "1400000000\n");
}

TEST(ExecEndpoint, RunsThroughHttpAndWaits) {
  REQUIRE_SANDBOX();
  ExecFixture fx;
  fx.grant_full();
  // Finishes within the short wait: 200 with its output.
  auto a = fx.post_exec(json{{"root", "files"}, {"program", "git"}, {"args", {"--version"}}});
  ASSERT_EQ(a.status, 200) << a.body;
  json v = json::parse(a.body);
  EXPECT_EQ(v["status"], "completed");
  EXPECT_EQ(v["exit_code"], 0);
  EXPECT_TRUE(v["stdout"].get<std::string>().starts_with("git version"));
  EXPECT_FALSE(v.contains("retry_after_ms"));
  // wait_ms 0: 202 running at once; the long wait wakes when it ends.
  auto b = fx.post_exec(json{{"root", "files"}, {"mode", "sh"}, {"command", "sleep 1; echo done"}, {"wait_ms", 0}});
  ASSERT_EQ(b.status, 202) << b.body;
  v = json::parse(b.body);
  EXPECT_EQ(v["status"], "running");
  EXPECT_EQ(v["retry_after_ms"], 1500);
  const std::string id = v["job_id"];
  auto w = fx.get_job(id, "?wait_ms=20000");
  ASSERT_EQ(w.status, 200);
  v = json::parse(w.body);
  EXPECT_EQ(v["status"], "completed");
  EXPECT_EQ(v["stdout"], "done\n");
  // The job end is audited with its source, program, status and code; the
  // entry is written just after the job's state changes.
  auto job_end_line = [&]() -> std::optional<json> {
    for (const json& l : fx.audit_lines())
      if (l.value("path", "").find("[timed_full] sh: sleep 1; echo done -> Completed (code=Some(0), ") !=
          std::string::npos)
        return l;
    return std::nullopt;
  };
  std::optional<json> end;
  const auto audit_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(end = job_end_line()) && std::chrono::steady_clock::now() < audit_deadline) std::this_thread::yield();
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["code"], 200);
  // Cancel a running job: cancelled at once, the process is ended.
  auto c = fx.post_exec(json{{"root", "files"}, {"mode", "sh"}, {"command", "sleep 60"}, {"wait_ms", 0}});
  const std::string cid = json::parse(c.body)["job_id"];
  auto cancelled = fx.cancel_job(cid);
  EXPECT_EQ(json::parse(cancelled.body)["status"], "cancelled");
  auto after = fx.get_job(cid, "?wait_ms=1");
  EXPECT_EQ(json::parse(after.body)["status"], "cancelled");
  // A failure to launch is a failed job.
  auto f = fx.post_exec(json{{"root", "files"}, {"program", "no-such-program-here"}});
  v = json::parse(f.body);
  EXPECT_EQ(v["status"], "failed");
  EXPECT_EQ(v["error"], "failed to launch sandboxed command: program not found in PATH: no-such-program-here");
}

// The desktop's abort of a token's jobs ends its running commands, their
// processes included, and leaves other tokens' jobs and finished ones alone.
TEST(ExecEndpoint, AbortingATokensJobsEndsItsRunningCommands) {
  REQUIRE_SANDBOX();
  ExecFixture fx;
  fx.grant_full();
  const std::string marker = unique_marker();
  std::vector<std::string> running;
  for (int i = 0; i < 2; ++i) {
    auto a = fx.post_exec(json{{"root", "files"}, {"mode", "sh"}, {"command", "sleep " + marker}, {"wait_ms", 0}});
    ASSERT_EQ(a.status, 202) << a.body;
    running.push_back(json::parse(a.body)["job_id"]);
  }
  auto done = fx.post_exec(json{{"root", "files"}, {"program", "git"}, {"args", {"--version"}}});
  ASSERT_EQ(done.status, 200) << done.body;
  const std::string finished = json::parse(done.body)["job_id"];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!process_with("sleep " + marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(process_with("sleep " + marker));

  EXPECT_EQ(exec::abort_running_exec_jobs(*fx.exec, "tok_someone_else"), 0u);
  EXPECT_EQ(json::parse(fx.get_job(running[0]).body)["status"], "running");
  const std::string token = fx.agent_record().id;
  EXPECT_EQ(exec::abort_running_exec_jobs(*fx.exec, token), 2u);
  for (const std::string& id : running) {
    const json v = json::parse(fx.get_job(id, "?wait_ms=1").body);
    EXPECT_EQ(v["status"], "cancelled") << v;
    EXPECT_EQ(v["error"], "aborted by user") << v;
  }
  EXPECT_TRUE(gone_eventually("sleep " + marker));
  EXPECT_EQ(json::parse(fx.get_job(finished).body)["status"], "completed");
  // Nothing runs any more: a second abort finds nothing.
  EXPECT_EQ(exec::abort_running_exec_jobs(*fx.exec, token), 0u);
  int audited = 0;
  for (const json& l : fx.audit_lines())
    if (l.value("path", "") == "token_jobs_aborted (count=2)" && l.value("token_id", "") == token) ++audited;
  EXPECT_EQ(audited, 1);
  kill_processes_with("sleep " + marker);
}

// Jobs that overlap run at once, also on threads kept from earlier jobs:
// the first waits for what the second writes.
TEST(ExecEndpoint, JobsThatOverlapRunAtOnce) {
  REQUIRE_SANDBOX();
  test::ExecFixture fx;
  fx.grant_full();
  for (int round = 0; round < 2; ++round) {
    const std::string flag = "ran-" + std::to_string(round);
    auto waiting = fx.post_exec(json{{"root", "files"}, {"mode", "sh"}, {"timeout_sec", 20}, {"wait_ms", 0},
                                     {"command", "while [ ! -e " + flag + " ]; do sleep 0.01; done; echo first"}});
    ASSERT_EQ(waiting.status, 202) << waiting.body;
    auto second = fx.post_exec(json{{"root", "files"}, {"mode", "sh"}, {"command", "touch " + flag + "; echo second"}});
    ASSERT_EQ(second.status, 200) << round << ": " << second.body;
    EXPECT_EQ(json::parse(second.body)["stdout"], "second\n") << round;
    auto first = fx.get_job(json::parse(waiting.body)["job_id"], "?wait_ms=10000");
    const json v = json::parse(first.body);
    EXPECT_EQ(v["status"], "completed") << round << ": " << first.body;
    EXPECT_EQ(v["stdout"], "first\n") << round;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(ExecEndpoint, ThePolicyDecidesWhatRunsAtOnce) {
  REQUIRE_SANDBOX();
  test::ExecFixture fx;
  // Level 0 runs at once, in the sandbox.
  auto version = fx.post_exec(json{{"root", "files"}, {"program", "git"}, {"args", {"--version"}}});
  ASSERT_EQ(version.status, 200) << version.body;
  json v = json::parse(version.body);
  EXPECT_EQ(v["status"], "completed");
  EXPECT_EQ(v["tier"], "auto");
  EXPECT_TRUE(v["sandboxed"].get<bool>());
  EXPECT_TRUE(v["stdout"].get<std::string>().starts_with("git version"));
  // Level 1 waits for a decision.
  auto push = fx.post_exec(json{{"root", "files"}, {"program", "git"}, {"args", {"push", "origin", "main"}}});
  ASSERT_EQ(push.status, 202) << push.body;
  v = json::parse(push.body);
  EXPECT_EQ(v["status"], "awaiting_approval");
  EXPECT_EQ(v["tier"], "session");
  EXPECT_EQ(v["approval"]["risk_tags"][0], "remote_push");
  // A shell command is at least level 1.
  auto shell = fx.post_exec(json{{"root", "files"}, {"mode", "bash"}, {"command", "echo hi"}});
  EXPECT_EQ(json::parse(shell.body)["approval"]["risk_tags"][0], "shell_bash");
}

}  // namespace
}  // namespace qv
