// The window's approval and grant operations over a loaded controller:
// the remote-only rule, the answers, and the log lines they write or not.
#include "service/operations/exec_decisions.h"

#include <gtest/gtest.h>

#include "core/console/approval_runtime.h"
#include "core/exec/exec_runtime.h"
#include "core/stores/log_store.h"
#include "service/operations/operations_fixture.h"

using namespace qv::exec;

using namespace qv::stores;

namespace qv::service::operations {
namespace {

class ExecDecisions : public test::OperationsHome {
 protected:
  // A pending approval whose job is not in the table: deciding it touches
  // nothing else.
  std::string put_pending(std::string id) {
    PendingApproval a;
    a.id = id;
    a.job_id = "job_" + id;
    a.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    controller_->exec->lock()->pending.emplace(id, a);
    return id;
  }
  std::vector<std::string> runtime_lines() {
    std::lock_guard hold(controller_->runtime_log->mutex);
    std::vector<std::string> out;
    for (const BridgeLogLine& l : controller_->runtime_log->state.recent) out.push_back(l.text);
    return out;
  }
};

TEST_F(ExecDecisions, RemoteOnlyModeLetsOnlyDenialsThrough) {
  controller_->approval->enabled.store(true);
  controller_->approval->set_mode(RemoteApprovalMode::remote_only);
  put_pending("apr_a");
  for (ApprovalDecision d : {ApprovalDecision::allow_once, ApprovalDecision::allow_session}) {
    auto refused = resolve_pending_exec_approval(*controller_, "apr_a", d);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Remote Web Only mode is active"), std::string::npos);
  }
  EXPECT_EQ(controller_->exec->lock()->pending.size(), 1u);
  const auto version = controller_->status_channel.version();
  EXPECT_EQ(resolve_pending_exec_approval(*controller_, "apr_a", ApprovalDecision::deny), true);
  EXPECT_GT(controller_->status_channel.version(), version);
  EXPECT_EQ(resolve_pending_exec_approval(*controller_, "apr_a", ApprovalDecision::deny), false);

  // Switched off, the same mode value refuses nothing.
  controller_->approval->enabled.store(false);
  put_pending("apr_b");
  EXPECT_EQ(resolve_pending_exec_approval(*controller_, "apr_b", ApprovalDecision::allow_once), true);
}

TEST_F(ExecDecisions, GrantsLogOnlyWhatTheyDid) {
  // A sandbox that holds, as on Windows itself (Wine's check finds none).
  controller_->exec->set_sandbox_backend(platform::native_sandbox_backend());
  controller_->exec->set_enabled(true);
  // The start-up's sandbox check settled first: what it logs is not counted.
  (void)exec_is_available(*controller_->exec);
  const std::size_t before = runtime_lines().size();
  // The fixture's token may not run commands: refused, nothing logged.
  auto refused = grant_timed_auto_approve_from_desktop(*controller_, {token_id_}, TimedGrantTier::sandbox, 600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This Velk token does not currently have command execution permission");
  auto none = revoke_timed_auto_approve_from_desktop(*controller_, std::vector<std::string>{"tmg_none"}, true, true);
  EXPECT_EQ(none.skipped_grants, 1u);
  EXPECT_EQ(runtime_lines().size(), before);

  {
    auto st = controller_->exec->lock();
    st->grants["tok"] = TimedGrant{.grant_id = "tmg_1", .token_id = "tok",
                                   .deadline = std::chrono::steady_clock::now() + std::chrono::hours(1),
                                   .duration_sec = 3600, .tier = TimedGrantTier::sandbox};
    ExecJob j;
    j.job_id = "job_run";
    j.token_id = "tok";
    j.status = ExecJobStatus::running;
    st->jobs.emplace(j.job_id, j);
  }
  auto revoked = revoke_timed_auto_approve_from_desktop(*controller_, std::nullopt, true, false);
  EXPECT_EQ(revoked.revoked_grants, 1u);
  EXPECT_EQ(revoked.aborted_jobs, 1u);
  auto lines = runtime_lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_NE(lines.back().find("Revoked 1 timed approval-free grant(s) and aborted 1 running job(s)"), std::string::npos);

}

}  // namespace
}  // namespace qv::service::operations
