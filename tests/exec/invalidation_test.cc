// What a change of access ends: a disabled token loses its waiting jobs,
// its grant and its session approvals; nothing else is touched, and when
// nothing lost access nothing is announced or audited.
#include "core/exec/invalidation.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/access/access_runtime.h"
#include "core/exec/timed_grants.h"
#include "core/exec/workspace.h"
#include "support/exec_fixture.h"

using namespace qv::exec;

using namespace qv::stores;

namespace qv {
namespace {

using nlohmann::json;
using test::ExecFixture;

TEST(ExecInvalidation, DisabledTokenLosesWaitingJobsGrantAndSessions) {
  ExecFixture fx;
  std::vector<ExecEventKind> events;
  fx.exec->install_event_listener([&](ExecEventKind k) { events.push_back(k); });

  auto a = fx.post_exec(json{{"root", "files"}, {"program", "true"}});
  ASSERT_EQ(a.status, 202) << a.body;
  const std::string job = json::parse(a.body)["job_id"];
  ASSERT_TRUE(create_timed_grant(fx.exec, {"tok-agent"}, TimedGrantTier::sandbox, 600, DesktopActor{}));
  {
    auto st = fx.exec->lock();
    const ExecJob& j = st->jobs.at(job);
    st->sessions.push_back({.owner_token_id = "tok-agent",
                            .workspace_key = j.workspace_key,
                            .token_id = "tok-agent",
                            .root = j.root,
                            .cwd = j.cwd,
                            .workspace_path = j.workspace_path,
                            .deadline = std::chrono::steady_clock::now() + std::chrono::hours(1)});
  }
  // Nothing lost access yet: no event, no audit line.
  events.clear();
  const std::size_t audited = fx.audit_lines().size();
  invalidate_approvals_on_access_change(*fx.exec);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(fx.audit_lines().size(), audited);
  EXPECT_EQ(fx.exec->lock()->sessions.size(), 1u);  // the stored key still matches the folder

  {
    auto st = fx.runtime->state.write();
    for (AgentTokenRecord& t : st->tokens)
      if (t.id == "tok-agent") t.enabled = false;
  }
  invalidate_approvals_on_access_change(*fx.exec);
  {
    auto st = fx.exec->lock();
    EXPECT_TRUE(st->pending.empty());
    EXPECT_TRUE(st->grants.empty());
    EXPECT_TRUE(st->sessions.empty());
    EXPECT_EQ(st->jobs.at(job).status, ExecJobStatus::denied);
    EXPECT_EQ(st->jobs.at(job).error, "file access changed");
  }
  EXPECT_EQ(events, std::vector<ExecEventKind>{ExecEventKind::approvals_cleared});
  EXPECT_FALSE(fx.exec->expiry_task_running());
  auto lines = fx.audit_lines();
  ASSERT_EQ(lines.size(), audited + 2);
  EXPECT_EQ(lines[audited]["code"], 200);
  EXPECT_NE(lines[audited]["path"].get<std::string>().find("reason=access_changed"), std::string::npos);
  EXPECT_EQ(lines[audited + 1]["code"], 403);
  EXPECT_NE(lines[audited + 1]["path"].get<std::string>().find(job + ": file access changed"), std::string::npos);
  EXPECT_EQ(lines[audited + 1]["actor"], "desktop:local");
}

}  // namespace
}  // namespace qv
