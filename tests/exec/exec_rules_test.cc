// The pure rules of command execution: the request reader, the display
// command line, the reason and time-out rules, the read-only rule, the
// environment scrub, the result view and the status endpoint's wait.
#include <gtest/gtest.h>

#include "core/api/endpoints/exec.h"
#include "core/exec/job_end.h"
#include "core/exec/abort.h"
#include "core/exec/env_scrub.h"
#include "core/exec/exec_request.h"
#include "core/exec/job_view.h"
#include "core/exec/launch_rules.h"
#include "core/exec/launcher.h"
#include "core/exec/submission.h"
#include "platform/sandbox.h"

using namespace qv::exec;

namespace qv {
namespace {

TEST(ExecRequestReader, AcceptsTheTenFieldsAndRefusesAnythingElse) {
  struct Case {
    const char* body;
    bool ok;
  };
  // An empty body and {} both pass, so no field is required. Null is taken for cwd, timeout_sec
  // and the value inside the mode object, yet refused for root, mode, args and unsandboxed. Mode
  // names are case-sensitive, so "CMD" fails. Numbers must be written as plain non-negative
  // integers: 1e3 is refused although it equals 1000. A repeated key or a misspelled one refuses
  // the whole body instead of being skipped, so a typing error cannot silently change what runs.
  const Case cases[] = {
      {"", true},
      {"{}", true},
      {R"({"root":"files","cwd":null,"mode":{"cmd":null},"args":[],"timeout_sec":null})", true},
      {R"(["files",null,"bash",null,[],"ls"])", true},
      {R"({"root":null})", false},
      {R"({"mode":null})", false},
      {R"({"mode":"CMD"})", false},
      {R"({"mode":{"cmd":1}})", false},
      {R"({"args":null})", false},
      {R"({"args":"x"})", false},
      {R"({"args":[1]})", false},
      {R"({"timeout_sec":-1})", false},
      {R"({"timeout_sec":1.5})", false},
      {R"({"wait_ms":1e3})", false},
      {R"({"unsandboxed":null})", false},
      {R"({"root":"a","root":"b"})", false},
      {R"({"rooot":"a"})", false},
      {R"("text")", false},
      {R"([1,2,3,4,5,6,7,8,9,10,11])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_exec_request(c.body).has_value(), c.ok) << c.body;

  auto r = read_exec_request(R"({"root":"files","mode":"zsh","command":"ls","unsandboxed":true,"wait_ms":0})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->root, "files");
  EXPECT_EQ(r->mode, ExecMode::zsh);
  EXPECT_EQ(r->command, "ls");
  EXPECT_TRUE(r->unsandboxed);
  // An explicit zero is a valid value and comes back as zero.
  EXPECT_EQ(r->wait_ms, 0u);
  // A time-out left out stays empty here; exec_timeout_sec turns an empty one into 60 later.
  EXPECT_FALSE(r->timeout_sec);
}

TEST(ExecDisplay, CommandLinesQuoteWhatWouldBeAmbiguous) {
  EXPECT_EQ(display_command_line(ExecMode::direct, "git", {}, ""), "git");
  EXPECT_EQ(display_command_line(ExecMode::direct, "git", {"log", "-n", "1"}, ""), "git log -n 1");
  // A space, a double quote or a tab forces double quotes, and inside them the quote, tab and
  // backslash are escaped: c\d e is shown as "c\\d e". The control character \x01 forces nothing
  // and is passed through bare.
  EXPECT_EQ(display_command_line(ExecMode::direct, "echo", {"a b", "x\"y", "t\tab", "c\\d e", "\x01"}, ""),
            "echo \"a b\" \"x\\\"y\" \"t\\tab\" \"c\\\\d e\" \x01");
  // A no-break space looks like a plain one, so it also forces quotes, but it is shown as itself
  // and not as an escape.
  EXPECT_EQ(display_command_line(ExecMode::direct, "echo", {"nbsp\u00a0here"}, ""), "echo \"nbsp\u00a0here\"");
  // For cmd and PowerShell the script follows the fixed switches without quotes, and the shell is
  // shown without its .exe ending.
  EXPECT_EQ(display_command_line(ExecMode::cmd, "cmd.exe", {}, "dir"), "cmd /d /s /c dir");
  EXPECT_EQ(display_command_line(ExecMode::powershell, "powershell.exe", {}, "ls"),
            "powershell -NoProfile -Command ls");
  // A shell's script is one argument, shown the way a POSIX shell reads it.
  EXPECT_EQ(display_command_line(ExecMode::sh, "sh", {}, "git --version && pwd"), "sh -c 'git --version && pwd'");
  EXPECT_EQ(display_command_line(ExecMode::bash, "bash", {}, "ls | wc"), "bash -c 'ls | wc'");
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds \'
  // and opens it again: 'it' becomes '\''it'\'' within the outer pair.
  EXPECT_EQ(display_command_line(ExecMode::zsh, "zsh", {}, "echo 'it'"), R"(zsh -c 'echo '\''it'\''')");
}

TEST(ExecDisplay, ReasonAndTimeOut) {
  // Control characters go, U+007F and U+0085 included, and the ends are trimmed. The text ends in
  // blank, U+0085, blank, so the trimming has to reach past the control character to leave no
  // blank after "build".
  EXPECT_EQ(clean_exec_reason("  fix\x01 the\x7f build \u0085 "), "fix the build");
  // A reason made of nothing but blanks and control characters counts as no reason, not as an
  // empty one.
  EXPECT_FALSE(clean_exec_reason(" \x02 "));
  // A long reason is cut to 300 characters and not refused.
  EXPECT_EQ(clean_exec_reason(std::string(400, 'x'))->size(), 300u);
  // An empty time-out means 60 seconds; a given one is clamped to 1 to 300. Zero therefore becomes
  // one second and never means "no limit".
  EXPECT_EQ(exec_timeout_sec(std::nullopt), 60u);
  EXPECT_EQ(exec_timeout_sec(0), 1u);
  EXPECT_EQ(exec_timeout_sec(301), 300u);
  EXPECT_EQ(exec_timeout_sec(42), 42u);
}

TEST(ExecLaunchRules, ReadOnlyCommands) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    bool read_only;
  };
  // The rule accepts what it knows and refuses the rest, so cargo build is not read-only.
  // --version passes for any program name, but just as the sole argument. The program is matched
  // without regard to case or an .exe ending, as RG.EXE shows. For git the subcommand decides
  // together with its arguments: branch -a lists, branch -D deletes. Of the options ahead of the
  // subcommand, -p is accepted and -C is not; a missing or empty first argument is refused even
  // when "log" follows.
  const Case cases[] = {
      {"anything", {"--version"}, true},
      {"anything", {"--version", "x"}, false},
      {"RG.EXE", {"foo"}, true},
      {"git", {"-p", "log"}, true},
      {"git", {"-C", "dir", "status"}, false},
      {"git", {"branch", "-D", "old"}, false},
      {"git", {"branch", "-a"}, true},
      {"git", {"remote", "add", "o", "u"}, false},
      {"git", {"remote", "-v"}, true},
      {"git", {}, false},
      {"git", {"", "log"}, false},
      {"git", {"commit"}, false},
      {"cargo", {"build"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_read_only_command(c.program, c.args), c.read_only) << c.program;
}

TEST(ExecEnvironment, CredentialsAndPrivateVariablesNeverReachACommand) {
  // Ten entries go in. PATH, Path and HOME must come out unchanged, TMP with a new value, and the
  // other six not at all. The lower-case github_token and the mixed-case My_Password show that
  // names are matched without regard to case on every platform, not just on Windows.
  const EnvEntries env = {{"PATH", "/bin"},          {"github_token", "x"},   {"My_Password", "x"},
                          {"QUORVANE_HOME", "x"},    {"VELK_CONNECTOR_X", "x"}, {"SOME_AGENT_TOKEN_V", "x"},
                          {"AWS_SECRET_ACCESS_KEY", "x"}, {"HOME", "/h"},     {"TMP", "/old"},
                          {"Path", "/other"}};
  const EnvEntries linux_env = scrub_environment(env, "/data/exec-tmp/job_1", false);
  // The comparison covers order too: the result is sorted by name in byte order, so PATH comes
  // before Path, and on Linux both stay because they are different variables. TEMP and TMPDIR are
  // added although the input had neither, so that whichever name a tool reads leads to the job's
  // scratch folder.
  const EnvEntries expected = {{"HOME", "/h"},  {"PATH", "/bin"}, {"Path", "/other"}, {"TEMP", "/data/exec-tmp/job_1"},
                               {"TMP", "/data/exec-tmp/job_1"}, {"TMPDIR", "/data/exec-tmp/job_1"}};
  EXPECT_EQ(linux_env, expected);
  // Windows names ignore letter case: the later spelling wins; the scratch
  // folder loses its extended-length prefix.
  const EnvEntries win = scrub_environment(env, "\\\\?\\C:\\d\\job_1", true);
  // Guards the index below: without it a scrub that dropped too much would read past the end.
  ASSERT_GE(win.size(), 2u);
  // HOME sorts first, so the merged entry is at index 1. PATH=/bin is gone, replaced in both
  // spelling and value by the later Path=/other.
  EXPECT_EQ(win[1], (std::pair<std::string, std::string>{"Path", "/other"}));
  // The inherited TMP must be replaced, not joined by a second entry under the same name.
  EXPECT_EQ(std::count_if(win.begin(), win.end(), [](auto& e) { return e.first == "TMP"; }), 1);
  EXPECT_EQ(std::find_if(win.begin(), win.end(), [](auto& e) { return e.first == "TEMP"; })->second, "C:\\d\\job_1");
}

TEST(ExecJobResult, HintsRetryAndApprovalPart) {
  const MonoTime now = std::chrono::steady_clock::now();
  ExecJob job;
  job.job_id = "job_x";
  job.status = ExecJobStatus::completed;
  job.exit_code = 1;
  job.stderr_text = "spawn failed: EPERM";
  // The hint needs three things at once: a non-zero exit code, a sandboxed job and output that
  // looks like a refused launch. A new job is sandboxed by default. The next steps take away the
  // exit code and then the sandbox, and each alone is enough to drop the hint.
  EXPECT_TRUE(build_exec_job_result(job, now).sandbox_hint);
  job.exit_code = 0;
  EXPECT_FALSE(build_exec_job_result(job, now).sandbox_hint);
  job.exit_code = 1;
  job.sandboxed = false;
  EXPECT_FALSE(build_exec_job_result(job, now).sandbox_hint);
  // "Permission denied" alone is too common in ordinary failures to blame the sandbox.
  EXPECT_FALSE(sandbox_failure_suspected("Permission denied", ""));
  // The second text is searched like the first, and the Korean Windows wording for "access is
  // denied" counts when it stands beside CreateProcess.
  EXPECT_TRUE(sandbox_failure_suspected("", "액세스가 거부되었습니다; CreateProcess"));

  // A refused write is named with the folder the job may write in, beside
  // the other hint when both apply; a job that succeeded gets neither.
  job.sandboxed = true;
  job.workspace_path = "/home/u/proj3";
  // The expected hint quotes one line of the output, trimmed: of "ok", the touch line and "more",
  // just the touch line appears. The second row has its message in stdout with an empty stderr, so
  // both streams are searched. A plain "No such file or directory" gives no hint.
  struct Case {
    std::string err, out;
    std::optional<std::string> hint;
  } cases[] = {
      {"ok\n  touch: cannot touch '/home/u/x': Read-only file system  \nmore", "",
       "The sandbox lets this command write only inside /home/u/proj3 and its temporary folder; a write elsewhere is "
       "refused: touch: cannot touch '/home/u/x': Read-only file system"},
      {"", "error: remote unpack failed: unable to create temporary object directory",
       "The sandbox lets this command write only inside /home/u/proj3 and its temporary folder; a write elsewhere is "
       "refused: error: remote unpack failed: unable to create temporary object directory"},
      {"No such file or directory", "", std::nullopt},
  };
  for (const Case& c : cases) {
    job.stderr_text = c.err;
    job.stdout_text = c.out;
    EXPECT_EQ(build_exec_job_result(job, now).sandbox_hint, c.hint) << c.err << c.out;
  }
  // One output that matches both patterns: EPERM on a spawn and a write to a read-only file
  // system.
  job.stderr_text = "spawn EPERM; mkdir: cannot create directory '/opt/x': Read-only file system";
  const auto both = build_exec_job_result(job, now).sandbox_hint;
  ASSERT_TRUE(both);
  // The launch hint comes first and the write hint follows it in the same string.
  EXPECT_TRUE(both->starts_with("Subprocess or external driver launch")) << *both;
  EXPECT_NE(both->find("write only inside /home/u/proj3"), std::string::npos) << *both;
  job.exit_code = 0;
  EXPECT_FALSE(build_exec_job_result(job, now).sandbox_hint);
  job.exit_code = 1;
  // The phrase that triggers the hint starts after 400 other characters, and the quoted line is
  // cut to 300. The search must therefore run on the full line before the cut, or the hint would
  // be lost.
  job.stderr_text = std::string(400, 'x') + " Read-only file system";
  EXPECT_EQ(
      build_exec_job_result(job, now).sandbox_hint->size(),
      std::string_view("The sandbox lets this command write only inside /home/u/proj3 and its temporary folder; a "
                       "write elsewhere is refused: ")
              .size() +
          300);

  ExecJob waiting;
  waiting.job_id = "job_w";
  waiting.status = ExecJobStatus::awaiting_approval;
  waiting.tier = ExecApprovalTier::session;
  waiting.risk_tags = {"custom_command"};
  waiting.approval_id = "apr_1";
  // The deadline and the result are counted from the same instant, so 180'000 ms gives exactly 180
  // in expires_in_sec, however slowly the test runs.
  waiting.approval_deadline = now + std::chrono::milliseconds(180'000);
  const auto j = exec_job_result_json(build_exec_job_result(waiting, now));
  // The exact text fixes the order of the keys and shows that values not known yet are written as
  // null instead of being left out.
  EXPECT_EQ(j.dump(),
            R"({"job_id":"job_w","status":"awaiting_approval","sandboxed":true,"tier":"session","exit_code":null,)"
            R"("stdout":"","stderr":"","truncated":false,"duration_ms":null,"retry_after_ms":2000,)"
            R"("approval":{"id":"apr_1","tier":"session","risk_tags":["custom_command"],"expires_in_sec":180}})");
  // The approval id and deadline are still set on the job, so the missing approval part shows that
  // the status decides, not the leftover fields. The retry delay also follows the status: 2000 ms
  // while waiting for approval, 1500 ms while running.
  waiting.status = ExecJobStatus::running;
  const auto r = build_exec_job_result(waiting, now);
  EXPECT_EQ(r.retry_after_ms, 1500u);
  EXPECT_FALSE(r.approval);
}

// How a job ends from what the launcher reported; a cancel or time-out
// that could not stop the command ends failed with the reason, even for a
// job already marked cancelled, and is never reported as done.
TEST(ExecJobEnd, OutcomesAndStopFailures) {
  ExecJobSpec spec;
  // This name is used just when the launcher returns no outcome; otherwise the outcome's
  // command_text is reported.
  spec.program = "make";
  struct Case {
    const char* name;
    bool cancelled, timed_out;
    // Fails the job when the command was cancelled or timed out; without either it leaves the
    // status alone.
    std::optional<std::string> stop_failure;
    ExecJobStatus status;
    std::optional<std::string> error;
    // Goes with the status: 200 for completed, 408 for cancelled or timed out, 500 for failed.
    std::uint16_t code;
    ExecJobStatus after_cancel;  // the final status of a job already cancelled
    // The default lets the rows that leave nothing unchecked omit this field.
    std::vector<std::string> git_unchecked = {};
  };
  const std::string unchecked = "deep/x: Permission denied";
  const std::string not_checked =
      "the check for git metadata the command left that would run a program could not finish (" + unchecked + ")";
  const std::string why = "the command did not end within 5 s of being killed";
  // When a cancel and a time-out both happened, the status is cancelled but the error text is the
  // time-out's. In the last row the time-out's text is kept and the unfinished check is added
  // after a semicolon, while the status turns from timed_out to failed.
  const Case cases[] = {
      {"completed", false, false, std::nullopt, ExecJobStatus::completed, std::nullopt, 200, ExecJobStatus::cancelled},
      {"cancelled", true, false, std::nullopt, ExecJobStatus::cancelled, "cancelled", 408, ExecJobStatus::cancelled},
      {"both", true, true, std::nullopt, ExecJobStatus::cancelled, "command timed out and was terminated", 408,
       ExecJobStatus::cancelled},
      {"timed out", false, true, std::nullopt, ExecJobStatus::timed_out, "command timed out and was terminated", 408,
       ExecJobStatus::cancelled},
      {"cancel not stopped", true, false, why, ExecJobStatus::failed, "command could not be stopped: " + why, 500,
       ExecJobStatus::failed},
      {"time-out not stopped", false, true, why, ExecJobStatus::failed, "command could not be stopped: " + why, 500,
       ExecJobStatus::failed},
      // The command ended by itself: its result stands, the leftover is logged.
      {"left a process", false, false, why, ExecJobStatus::completed, std::nullopt, 200, ExecJobStatus::cancelled},
      // What the command left could not all be checked: failed, whatever
      // else happened, with what was not checked.
      {"git check not finished",
       false,
       false,
       std::nullopt,
       ExecJobStatus::failed,
       not_checked,
       500,
       ExecJobStatus::failed,
       {unchecked}},
      {"timed out, git check not finished",
       false,
       true,
       std::nullopt,
       ExecJobStatus::failed,
       "command timed out and was terminated; " + not_checked,
       500,
       ExecJobStatus::failed,
       {unchecked}},
  };
  for (const auto& c : cases) {
    SandboxLaunchOutcome o;
    o.command_text = "make all";
    // A command that was stopped has no exit code of its own; one that ended by itself reports 0
    // here. The explicit optional type is needed because nullopt and a plain number have no common
    // type for the conditional.
    o.exit_code = c.cancelled || c.timed_out ? std::nullopt : std::optional<std::int32_t>(0);
    o.cancelled = c.cancelled;
    o.timed_out = c.timed_out;
    o.stop_failure = c.stop_failure;
    o.git_unchecked = c.git_unchecked;
    const ExecJobEnd end = exec_job_end_of(o, spec);
    EXPECT_EQ(end.git_check_incomplete, !c.git_unchecked.empty()) << c.name;

    EXPECT_EQ(end.status, c.status) << c.name;
    EXPECT_EQ(end.error, c.error) << c.name;
    EXPECT_EQ(end.code, c.code) << c.name;
    EXPECT_EQ(end.program, "make all") << c.name;
    // The stop failure is carried along even in the row that ends completed, so the leftover
    // process can still be logged.
    EXPECT_EQ(end.stop_failure, c.stop_failure) << c.name;
    EXPECT_EQ(final_exec_job_status(ExecJobStatus::running, end), c.status) << c.name;
    // A job already marked cancelled keeps that status unless the command could not be stopped or
    // its git check did not finish.
    EXPECT_EQ(final_exec_job_status(ExecJobStatus::cancelled, end), c.after_cancel) << c.name;
  }
  // With an error in place of an outcome there is no command text, so the program name comes from
  // the spec.
  const ExecJobEnd failed = exec_job_end_of(std::unexpected(std::string("file access changed")), spec);
  EXPECT_EQ(failed.status, ExecJobStatus::failed);
  EXPECT_EQ(failed.error, "file access changed");
  EXPECT_EQ(failed.program, "make");
  // This end is failed just like a stop failure, yet the cancel stands. The status alone cannot
  // decide it: final_exec_job_status has to tell a command that never started from one that may
  // still be running.
  EXPECT_EQ(final_exec_job_status(ExecJobStatus::cancelled, failed), ExecJobStatus::cancelled)
      << "a launch failure after a cancel is still the cancel";
}

TEST(ExecStatusWait, QueryValues) {
  struct Case {
    std::optional<std::string> query;
    std::uint64_t ms;
  };
  // %2B500 decodes to +500, and a leading plus is accepted. Anything that does not parse means no
  // wait, as does a negative number. The 21-digit number does not fit in 64 bits and also gives 0,
  // whereas 99999 parses and is capped at 25'000. The parameter is found behind others too.
  const Case cases[] = {{std::nullopt, 0},       {"wait_ms=%2B500", 500}, {"wait_ms=-5", 0},
                        {"wait_ms=abc", 0},      {"wait_ms=", 0},         {"wait_ms=+", 0},
                        {"wait_ms=123456789012345678901", 0},            {"wait_ms=99999", 25'000},
                        {"x=1&wait_ms=20", 20}};
  for (const auto& c : cases) EXPECT_EQ(api::status_wait_ms(c.query), c.ms) << c.query.value_or("-");
}

TEST(ExecLimits, MemoryLimitRules) {
  // Zero switches the limit off, while an empty setting means the platform's default; the two must
  // not be mixed up.
  EXPECT_EQ(exec_memory_limit_bytes(0), std::nullopt);
  // The setting is in MiB and is clamped: 100 is raised to 512 MiB, and 1'000'000 is lowered to
  // 262'144 MiB, which is 256 GiB.
  EXPECT_EQ(exec_memory_limit_bytes(100), 512ull << 20);
  EXPECT_EQ(exec_memory_limit_bytes(1'000'000), 262'144ull << 20);
  EXPECT_EQ(exec_memory_limit_bytes(std::nullopt), platform::default_exec_memory_limit());
  // The default is half the machine's memory, held between 4 and 16 GiB: half of 6 would be 3, so
  // 4 is used; 24 gives 12; half of 64 is 32, so 16 is used. A total of 0 also ends at the lower
  // bound.
  EXPECT_EQ(platform::exec_memory_limit_for_total(6ull << 30), 4ull << 30);
  EXPECT_EQ(platform::exec_memory_limit_for_total(24ull << 30), 12ull << 30);
  EXPECT_EQ(platform::exec_memory_limit_for_total(64ull << 30), 16ull << 30);
  EXPECT_EQ(platform::exec_memory_limit_for_total(0), 4ull << 30);
}

TEST(ExecPreview, OneLineAtMost72Characters) {
  // Runs of blanks, tabs and line breaks become one space, and the ends are trimmed.
  EXPECT_EQ(command_preview("  git\t log \n -n  1 "), "git log -n 1");
  const std::string long_text(80, 'x');
  // The ellipsis is added after the 72 kept characters, so a shortened preview is 73 characters
  // long. A text of exactly 72 is left as it is.
  EXPECT_EQ(command_preview(long_text), std::string(72, 'x') + "\u2026");
  EXPECT_EQ(command_preview(std::string(72, 'x')), std::string(72, 'x'));
}

}  // namespace
}  // namespace qv
