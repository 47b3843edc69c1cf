// Deciding pending approvals through the runtime, on commands submitted
// over the agent endpoint: denial, a second answer, the running-command
// limit, an approval that ran out, and the workspace key rule.
#include "core/exec/approvals.h"

#include <gtest/gtest.h>

#include "core/exec/expiry.h"
#include "support/exec_fixture.h"

using namespace qv::exec;

namespace qv {
namespace {

using nlohmann::json;
using test::ExecFixture;

// Submits a level-1 command (an unknown program) and answers its job and
// approval ids.
std::pair<std::string, std::string> submit_waiting(ExecFixture& fx) {
  // 202 means the command was parked for approval; the reply names the job but this helper also
  // needs the approval id.
  auto a = fx.post_exec(json{{"root", "files"}, {"program", "true"}});
  EXPECT_EQ(a.status, 202) << a.body;
  const std::string job = json::parse(a.body)["job_id"];
  auto st = fx.exec->lock();
  // Pending approvals are keyed by approval id, so the job's entry is found by scanning. The lock
  // is released on return, before the caller decides.
  for (const auto& [id, p] : st->pending)
    if (p.job_id == job) return {job, id};
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
  // and an empty id returned.
  ADD_FAILURE() << "no pending approval";
  return {job, ""};
}

TEST(ExecApprovals, DenyEndsTheJobOnceAndAudits) {
  ExecFixture fx;
  auto [job, approval] = submit_waiting(fx);
  ASSERT_EQ(pending_approval_risk(*fx.exec, approval)->tier, ExecApprovalTier::session);

  EXPECT_EQ(decide_approval(fx.exec, DesktopActor{}, approval, ApprovalDecision::deny).kind,
            DecideOutcome::Kind::decided);
  // The first answer used up the pending entry. A later allow finds nothing and cannot revive the
  // denied job.
  EXPECT_EQ(decide_approval(fx.exec, DesktopActor{}, approval, ApprovalDecision::allow_once).kind,
            DecideOutcome::Kind::not_found);
  EXPECT_FALSE(pending_approval_risk(*fx.exec, approval));
  {
    auto st = fx.exec->lock();
    const ExecJob& j = st->jobs.at(job);
    EXPECT_EQ(j.status, ExecJobStatus::denied);
    EXPECT_EQ(j.error, "denied by user");
    ASSERT_FALSE(st->recent.empty());
    EXPECT_EQ(st->recent.front().approval_source, "denied");
    EXPECT_EQ(st->recent.front().actor, "desktop:local");
  }
  auto lines = fx.audit_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["code"], 403);
  EXPECT_EQ(lines.back()["actor"], "desktop:local");
  EXPECT_NE(lines.back()["path"].get<std::string>().find("denied: true"), std::string::npos);
}

TEST(ExecApprovals, AllowAtTheRunningLimitFailsTheJobAndRefuses) {
  ExecFixture fx;
  fx.exec->set_concurrency_limit(1);
  auto [job, approval] = submit_waiting(fx);
  {
    auto st = fx.exec->lock();
    // Copying the waiting job and marking it running fills the limit of one without starting a
    // process. Its approval id is cleared so that only the original job belongs to the pending
    // approval.
    ExecJob busy = st->jobs.at(job);  // same token and folder: it keeps its access
    busy.job_id = "job_busy";
    busy.approval_id.reset();
    busy.status = ExecJobStatus::running;
    st->jobs.emplace(busy.job_id, busy);
  }
  auto out = decide_approval(fx.exec, RemoteWebActor{"dev", "Phone"}, approval, ApprovalDecision::allow_once);
  EXPECT_EQ(out.kind, DecideOutcome::Kind::refused);
  EXPECT_EQ(out.refusal, "The number of running commands is at the limit; try again later");
  auto st = fx.exec->lock();
  // A refused allow is not put back: the entry is gone and the job has failed, so trying again
  // takes a new submission. The person deciding and the job get different error texts.
  EXPECT_TRUE(st->pending.empty());
  EXPECT_EQ(st->jobs.at(job).status, ExecJobStatus::failed);
  EXPECT_EQ(st->jobs.at(job).error, "too many running commands");
}

TEST(ExecApprovals, AnApprovalThatRanOutCannotBeDecided) {
  ExecFixture fx;
  auto [job, approval] = submit_waiting(fx);
  // The temporary lock lasts only to the end of this statement. The test runs no expiry pass
  // itself, yet the decision must find nothing and the job must end as expired, not denied.
  fx.exec->lock()->pending.at(approval).deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(decide_approval(fx.exec, DesktopActor{}, approval, ApprovalDecision::allow_once).kind,
            DecideOutcome::Kind::not_found);
  EXPECT_EQ(fx.exec->lock()->jobs.at(job).status, ExecJobStatus::expired);
}

TEST(ExecApprovals, WorkspaceKeysCompareAsPaths) {
  // Slash kind, doubled and trailing separators and "." parts do not matter; a leading slash does.
  // The \xc3 rows differ only in the case of one accented letter, and app2 shows that a shared
  // prefix is not enough.
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"c:\\work\\app", "c:/work/app", true},
      {"c:\\work\\\\app\\", "c:\\work\\app", true},
      {"c:\\work\\.\\app", "c:\\work\\app", true},
      {"/home/me/app", "/home/me/app/", true},
      {"/home/me/app", "home/me/app", false},
      {"c:\\work\\app", "c:\\work\\App", false},  // keys are already lowered; what is left is compared exactly
      {"c:\\work\\\xc3\xa9", "c:\\work\\\xc3\x89", false},
      {"c:\\work\\app", "c:\\work\\app2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_workspace_key(c.a, c.b), c.same) << c.a << " | " << c.b;
}

}  // namespace
}  // namespace qv
