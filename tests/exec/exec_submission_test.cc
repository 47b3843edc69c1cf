// Submission, status and cancel through the agent endpoints, on the road
// that does not start a process: refusals, commands held for approval,
// the pending limits, cancelling a waiting job and the expiry pass.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/exec/abort.h"
#include "core/exec/expiry.h"
#include "core/exec/job_view.h"
#include "support/exec_fixture.h"

using namespace qv::exec;

namespace qv {
namespace {

using nlohmann::json;
using test::ExecFixture;

// The requests go in as raw text, so malformed bodies reach the endpoint unchanged. The full error
// text is compared, not just the status, because most cases share status 400 and the text alone
// tells which check refused.
TEST(ExecSubmission, RefusalsNameTheFirstProblem) {
  ExecFixture fx;
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // One byte over 16 KiB, put into a single argument so that the refusal comes from the size and
  // not from the number of arguments.
  const std::string big(16'385, 'a');
  // An empty body or a blank root counts as a missing root, while a null root or an unknown key
  // such as "rooot" makes the request invalid. In the raw literals a \n stays a JSON escape, so it
  // turns into a real newline only when the body is parsed.
  const Case cases[] = {
      {"", 400, "missing root"},
      {R"({"root":null})", 400, "invalid exec request"},
      {R"({"root":"files","rooot":1})", 400, "invalid exec request"},
      {R"({"root":"  "})", 400, "missing root"},
      {R"({"root":"files","program":"git","command":"x"})", 400, "direct mode uses program and args, not command"},
      {R"({"root":"files","program":"a/b"})", 400, "invalid program name"},
      {R"({"root":"files","program":")" + std::string(65, 'a') + R"("})", 400, "invalid program name"},
      {R"({"root":"files","program":"git","args":[)" + [] {
         // Builds 129 empty strings: the first without a comma, the others with one in front.
         // Being empty they add nothing to the total size, so the count is what gets refused.
         std::string s;
         for (int i = 0; i < 129; ++i) s += (i ? ",\"\"" : "\"\"");
         return s;
       }() + "]}",
       400, "too many arguments"},
      {R"({"root":"files","program":"git","args":["a\nb"]})", 400, "invalid argument"},
      {R"({"root":"files","program":"git","args":[")" + big + R"("]})", 400, "arguments too large"},
      {R"({"root":"files","mode":"bash","command":"  "})", 400, "invalid shell command"},
#ifdef _WIN32
      {R"({"root":"files","mode":"bash","command":"ls"})", 400, "shell mode is not supported on this platform"},
#else
      {R"({"root":"files","mode":"cmd","command":"dir"})", 400, "shell mode is not supported on this platform"},
#endif
      {R"({"root":"nope","program":"git"})", 403, "unknown root"},
  };
  for (const auto& c : cases) {
    auto a = fx.post_exec_text(c.body);
    // Only the first 80 characters of the body are shown, which keeps the 16 KiB case from
    // flooding a failure message.
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(json::parse(a.body, nullptr, false).value("error", ""), c.error) << c.body.substr(0, 80);
  }
  // Nothing was registered by any of them.
  EXPECT_TRUE(fx.exec->lock()->jobs.empty());

  // A program that is not there is refused at once, before an approval is
  // asked for or a grant lets it run: an approval could only end in a
  // failed launch.
  for (bool granted : {false, true}) {
    // The grant is made in the second round and stays in force for the rest of the test. The loop
    // thus sends four requests, two without it and two with it.
    if (granted) fx.grant_full();
    for (const json& body : {json{{"root", "files"}, {"program", "no-such-program-here"}, {"args", {"x"}}},
                             json{{"root", "files"}, {"program", "no-such-program-here"}, {"unsandboxed", true}}}) {
      auto missing = fx.post_exec(body);
      EXPECT_EQ(missing.status, 400) << missing.body;
      const json v = json::parse(missing.body, nullptr, false);
      EXPECT_EQ(v.value("error", ""), "program not found in PATH: no-such-program-here");
    }
  }
  EXPECT_TRUE(fx.exec->lock()->jobs.empty());
  EXPECT_TRUE(fx.exec->lock()->pending.empty());

  // The full grant is still active and git is a program the other tests can submit, so this 403
  // shows that the off switch wins over a grant.
  fx.exec->set_enabled(false);
  auto off = fx.post_exec(json{{"root", "files"}, {"program", "git"}});
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(json::parse(off.body)["error"], "exec_disabled");
}

TEST(ExecSubmission, UnsandboxedWaitsForApprovalAndCanBeCancelled) {
  ExecFixture fx;
  auto a = fx.post_exec(json{{"root", "files"}, {"program", "git"}, {"args", {"--version"}}, {"unsandboxed", true}});
  ASSERT_EQ(a.status, 202) << a.body;
  EXPECT_EQ(a.header("cache-control"), "no-store");
  const json v = json::parse(a.body);
  EXPECT_EQ(v["status"], "awaiting_approval");
  EXPECT_EQ(v["tier"], "always");
  EXPECT_EQ(v["sandboxed"], false);
  EXPECT_EQ(v["retry_after_ms"], 2000);
  EXPECT_EQ(v["approval"]["risk_tags"][0], "unsandboxed");
  // A lower bound instead of an exact value, since the remaining time shrinks between the
  // submission and the building of the answer.
  EXPECT_GE(v["approval"]["expires_in_sec"].get<int>(), 179);
  const std::string id = v["job_id"];
  {
    // The block gives the lock back before the next requests, which have to reach the same state.
    auto st = fx.exec->lock();
    ASSERT_EQ(st->pending.size(), 1u);
    EXPECT_FALSE(st->pending.begin()->second.allow_session);
    EXPECT_EQ(st->pending.begin()->second.spec.args, std::vector<std::string>{"--version"});
  }
  // A status wait ends when the job changes: the cancel below.
  auto waiting = std::async(std::launch::async, [&] { return fx.get_job(id, "?wait_ms=20000"); });
  // Nothing makes the cancel wait until the status request has arrived. Either order passes: a
  // late status request finds the job already cancelled and reports the same. The unknown key in
  // this body is accepted, unlike in a submission.
  auto c = fx.cancel_job(id, "{\"x\":1}");
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(json::parse(c.body)["status"], "cancelled");
  EXPECT_EQ(json::parse(c.body)["error"], "cancelled");
  auto w = waiting.get();
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(json::parse(w.body)["status"], "cancelled");
  EXPECT_TRUE(fx.exec->lock()->pending.empty());
  // Cancelling again shows the same result; another id is not found.
  EXPECT_EQ(json::parse(fx.cancel_job(id).body)["status"], "cancelled");
  EXPECT_EQ(fx.cancel_job("job_missing").status, 404);
  EXPECT_EQ(fx.get_job("job_missing").status, 404);
  // The job exists and a repeated cancel was just answered normally, so the 413 comes from the
  // 513-byte body alone.
  EXPECT_EQ(fx.cancel_job(id, std::string(513, ' ')).status, 413);
  // A disabled token sees nothing.
  EXPECT_EQ(test::http_request(fx.port, "GET", "/agent/v1/exec/" + id, test::bearer(fx.disabled_token)).status, 401);
}

// The start-up's sandbox check answers after the API is bound: a request
// that comes first gets the answer of the check, as later ones do.
TEST(ExecSubmission, EarlyRequestsGetTheAnswerOfTheStartUpSandboxCheck) {
  struct Case {
    platform::SandboxBackend backend;
    int status;
  };
  for (const Case c : {Case{platform::native_sandbox_backend(), 202}, Case{platform::SandboxBackend::unsupported, 403}}) {
    ExecFixture fx;
    // Atomic because the check may run on a thread serving a request while the test reads the
    // count.
    std::atomic<int> checks = 0;
    fx.exec->defer_sandbox_check([&checks, backend = c.backend] {
      ++checks;
      return backend;
    });
    const json body{{"root", "files"}, {"program", "git"}, {"unsandboxed", true}};
    auto early = fx.post_exec(body);
    EXPECT_EQ(early.status, c.status) << early.body;
    EXPECT_EQ(fx.post_exec(body).status, c.status);
    // Two requests were sent but the check ran once: its answer is kept for later requests.
    EXPECT_EQ(checks, 1);
  }
}

TEST(ExecSubmission, PendingLimitsRefuseWithoutLeavingAJob) {
  ExecFixture fx;
  const json body{{"root", "files"}, {"program", "git"}, {"unsandboxed", true}};
  // Held approvals pile up because nothing decides them here; the ninth request is the first to be
  // refused.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(fx.post_exec(body).status, 202);
  auto refused = fx.post_exec(body);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(json::parse(refused.body)["error"], "too many pending approvals; wait for approval or expiry");
  EXPECT_EQ(fx.exec->lock()->jobs.size(), 8u);
}

TEST(ExecSubmission, RunningLimitIsCheckedBeforeTheDecision) {
  ExecFixture fx;
  fx.exec->set_concurrency_limit(1);
  {
    auto st = fx.exec->lock();
    // A planted record with no process behind it is enough to fill the limit of one. It belongs to
    // another token, so the limit counts across tokens.
    ExecJob running;
    running.job_id = "job_running";
    running.token_id = "someone";
    running.status = ExecJobStatus::running;
    st->jobs.emplace(running.job_id, running);
  }
  // Without the running job this request would be held for approval with a 202, so the 429 shows
  // which check comes first.
  auto a = fx.post_exec(json{{"root", "files"}, {"program", "git"}, {"unsandboxed", true}});
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(json::parse(a.body)["error"], "too many commands running; retry shortly");
  EXPECT_EQ(fx.exec->lock()->jobs.size(), 1u);
  // The desktop's abort reaches another token's running job; a second one
  // finds nothing running.
  EXPECT_TRUE(abort_exec_job(*fx.exec, "job_running"));
  // The first abort already took the job out of the running state, so there is nothing left to
  // stop and the stored error stays as it was.
  EXPECT_FALSE(abort_exec_job(*fx.exec, "job_running"));
  EXPECT_EQ(fx.exec->lock()->jobs.at("job_running").error, "aborted by user");
}

TEST(ExecExpiry, ApprovalsRunOutAndFinishedJobsLeave) {
  ExecFixture fx;
  auto a = fx.post_exec(json{{"root", "files"}, {"program", "git"}, {"unsandboxed", true}});
  const std::string id = json::parse(a.body)["job_id"];
  // Times below are set relative to this one value and passed into the expiry pass, so no sleeping
  // is needed and the boundaries are exact.
  const MonoTime now = std::chrono::steady_clock::now();
  ExpiryPass pass;
  {
    auto st = fx.exec->lock();
    st->pending.begin()->second.deadline = now;  // due exactly now
    // A deadline equal to the current time already counts as run out. The result is kept outside
    // the block because the audit step uses it after the lock is released.
    pass = expire_overdue_exec_items(*st, now);
    EXPECT_EQ(st->jobs.at(id).status, ExecJobStatus::expired);
    EXPECT_EQ(st->jobs.at(id).error, "approval timed out");
    EXPECT_EQ(st->recent.front().approval_source, "expired");
  }
  EXPECT_TRUE(pass.approvals_emptied);
  ASSERT_EQ(pass.approvals.size(), 1u);
  audit_expiry(*fx.exec, pass);
  const auto lines = fx.audit_lines();
  // Must stop the test when empty, as back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["endpoint"], "/internal/approval-expired");
  EXPECT_EQ(lines.back()["code"], 408);
  EXPECT_EQ(lines.back()["error"], "approval_expired");

  auto st = fx.exec->lock();
  // 900 s after its last change a finished job leaves; a running one stays.
  st->jobs.at(id).updated = now - std::chrono::seconds(900);
  ExecJob live;
  live.job_id = "job_live";
  live.status = ExecJobStatus::running;
  // Five hours is far beyond the 900 seconds, so only its running status can keep this job.
  live.updated = now - std::chrono::hours(5);
  st->jobs.emplace(live.job_id, live);
  // Exactly 900 seconds old is still kept; the pass one millisecond later removes it. This
  // boundary is exclusive, unlike the approval deadline above.
  expire_overdue_exec_items(*st, now);
  EXPECT_TRUE(st->jobs.contains(id));
  expire_overdue_exec_items(*st, now + std::chrono::milliseconds(1));
  EXPECT_FALSE(st->jobs.contains(id));
  EXPECT_TRUE(st->jobs.contains("job_live"));
}

}  // namespace
}  // namespace qv
