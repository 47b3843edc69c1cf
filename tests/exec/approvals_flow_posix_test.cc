// The decision side end to end over the agent endpoint with commands that
// really start: a session approval lets the next command of its folder
// run at once, timed grants let commands run without asking until they
// end, and a full grant covers an unsandboxed command. Time jumps go
// through the expiry pass with an injected instant.
#include <gtest/gtest.h>

#include <chrono>

#include "core/exec/approvals.h"
#include "core/exec/exec_views.h"
#include "core/exec/expiry.h"
#include "core/exec/timed_grants.h"
#include "support/exec_fixture.h"

using namespace qv::exec;

namespace qv {
namespace {

using nlohmann::json;
using test::ExecFixture;
using namespace std::chrono_literals;

json submit(ExecFixture& fx, json body) {
  body["root"] = "files";
  auto a = fx.post_exec(body);
  EXPECT_TRUE(a.status == 200 || a.status == 202) << a.status << " " << a.body;
  return json::parse(a.body, nullptr, false);
}

std::string approval_of(ExecFixture& fx, const std::string& job) {
  auto st = fx.exec->lock();
  for (const auto& [id, p] : st->pending)
    if (p.job_id == job) return id;
  return "";
}

// The approval source the recent-exec list holds for a job.
std::string source_of(ExecFixture& fx, const std::string& job) {
  for (const RecentExec& r : list_recent_execs(*fx.exec))
    if (r.job_id == job) return r.approval_source;
  return "";
}

void wait_done(ExecFixture& fx, const std::string& job) {
  auto a = fx.get_job(job, "?wait_ms=10000");
  EXPECT_NE(json::parse(a.body, nullptr, false).value("status", ""), "running") << a.body;
}

TEST(ExecApprovalFlow, SessionApprovalCoversTheNextCommandOfItsFolderUntilItEnds) {
  ExecFixture fx;
  const json first = submit(fx, {{"program", "true"}});
  ASSERT_EQ(first["status"], "awaiting_approval");
  const std::string job = first["job_id"];
  ASSERT_EQ(decide_approval(fx.exec, DesktopActor{}, approval_of(fx, job), ApprovalDecision::allow_session).kind,
            DecideOutcome::Kind::decided);
  EXPECT_EQ(source_of(fx, job), "approved_session");
  wait_done(fx, job);

  const json second = submit(fx, {{"program", "true"}});
  EXPECT_NE(second["status"], "awaiting_approval");
  EXPECT_EQ(source_of(fx, second["job_id"]), "session");
  wait_done(fx, second["job_id"]);
  auto sessions = list_exec_sessions(*fx.exec);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(sessions[0].expired);

  // 14,400 s later the session has moved to the history.
  {
    auto st = fx.exec->lock();
    expire_overdue_exec_items(*st, std::chrono::steady_clock::now() + 14'400s + 1s);
    EXPECT_TRUE(st->sessions.empty());
    ASSERT_EQ(st->expired_sessions.size(), 1u);
  }
  EXPECT_EQ(submit(fx, {{"program", "true"}})["status"], "awaiting_approval");
}

TEST(ExecApprovalFlow, SandboxGrantRunsLevelOneAtOnceUntilItExpires) {
  ExecFixture fx;
  auto views = create_timed_grant(fx.exec, {"tok-agent"}, TimedGrantTier::sandbox, 60, DesktopActor{});
  ASSERT_TRUE(views) << views.error();
  EXPECT_TRUE(fx.exec->expiry_task_running());

  const json run = submit(fx, {{"program", "true"}});
  EXPECT_NE(run["status"], "awaiting_approval");
  EXPECT_EQ(source_of(fx, run["job_id"]), "timed_sandbox");
  wait_done(fx, run["job_id"]);
  // It does not cover what always asks.
  EXPECT_EQ(submit(fx, {{"program", "true"}, {"unsandboxed", true}})["status"], "awaiting_approval");

  // At its deadline the expiry task's pass removes it and audits that.
  EXPECT_FALSE(exec_expiry_task_pass(*fx.exec, std::chrono::steady_clock::now() + 61s, unix_time_ms_after(61)));
  EXPECT_TRUE(fx.exec->lock()->grants.empty());
  bool audited = false;
  for (const json& line : fx.audit_lines())
    audited = audited || line["path"].get<std::string>().find("timed_grant_expired (sandbox, 60s") != std::string::npos;
  EXPECT_TRUE(audited);
  EXPECT_EQ(submit(fx, {{"program", "true"}})["status"], "awaiting_approval");
}

TEST(ExecApprovalFlow, FullGrantCoversAnUnsandboxedCommand) {
  ExecFixture fx;
  ASSERT_TRUE(create_timed_grant(fx.exec, {"tok-agent"}, TimedGrantTier::full, 60, DesktopActor{}));
  const json run = submit(fx, {{"program", "true"}, {"unsandboxed", true}});
  EXPECT_NE(run["status"], "awaiting_approval");
  EXPECT_EQ(source_of(fx, run["job_id"]), "timed_full");
  wait_done(fx, run["job_id"]);
}

}  // namespace
}  // namespace qv
