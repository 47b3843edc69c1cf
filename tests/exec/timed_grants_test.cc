// Timed grants on the runtime: the checks of creation, replacement,
// revocation with its counts, and the expiry task's pass over injected
// instants.
#include "core/exec/timed_grants.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/access/access_runtime.h"
#include "support/exec_fixture.h"

using namespace qv::exec;

using namespace qv::stores;

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::ExecFixture;

// All rows share one fixture and run in order, so state carries over: seven refusals must leave no
// grant behind, then two creations follow for the same token.
TEST(TimedGrants, CreationChecksComeFirstAndChangeNothing) {
  ExecFixture fx;
  {
    auto st = fx.runtime->state.write();
    // A copy of the fixture's first token that differs only in its id and its exec scope, so a
    // refusal for it can come only from the missing scope.
    AgentTokenRecord no_exec = st->tokens.front();
    no_exec.id = "tok-noexec";
    no_exec.scopes.exec = false;
    st->tokens.push_back(no_exec);
  }
  // The durations sit right at the limits: 59 is one second under the minute, 86'401 one over 24
  // hours and 604'801 one over 7 days, while the two accepted rows use exactly 86'400 and 604'800,
  // so the upper limits are inclusive. Blank ids count as no selection, and the last row's three
  // ids trim and merge into one.
  struct Case {
    std::vector<std::string> ids;
    TimedGrantTier tier;
    std::uint64_t seconds;
    std::string error;  // empty: created
  } cases[] = {
      {{"tok-agent"}, TimedGrantTier::full, 59, "Full auto-approve duration must be between 1 minute and 24 hours"},
      {{"tok-agent"}, TimedGrantTier::full, 86'401, "Full auto-approve duration must be between 1 minute and 24 hours"},
      {{"tok-agent"}, TimedGrantTier::sandbox, 604'801,
       "Sandbox timed auto-approve duration must be between 1 minute and 7 days"},
      {{"", "  "}, TimedGrantTier::sandbox, 60, "Select at least one enabled Velk token"},
      {{"tok-agent", "tok-other"}, TimedGrantTier::full, 60,
       "Full auto-approve can only be enabled for one Velk token at a time"},
      {{"tok-agent", "tok-off"}, TimedGrantTier::sandbox, 60, "The specified enabled Velk token was not found"},
      {{"tok-noexec"}, TimedGrantTier::sandbox, 60,
       "This Velk token does not currently have command execution permission"},
      {{"tok-agent"}, TimedGrantTier::full, 86'400, ""},
      {{"tok-agent", " tok-agent ", ""}, TimedGrantTier::sandbox, 604'800, ""},
  };
  // Empty until the first creation, so it also tells the refusal branch how many grants to expect.
  std::string last_id;
  for (const auto& c : cases) {
    auto r = create_timed_grant(fx.exec, c.ids, c.tier, c.seconds, DesktopActor{});
    // Taken only after the call, which has to change the same grants itself, and released at the
    // end of each round before the next call.
    auto st = fx.exec->lock();
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(st->grants.size(), last_id.empty() ? 0u : 1u);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(st->grants.size(), 1u);  // one grant per token: the second replaces the first
    const TimedGrant& g = st->grants.at("tok-agent");
    EXPECT_EQ(g.grant_id, r->front().grant_id);
    // The tmg_ prefix and 16 more characters.
    EXPECT_EQ(g.grant_id.size(), 20u);
    EXPECT_EQ(g.granted_by, "desktop:local");
    EXPECT_NE(g.grant_id, last_id);
    last_id = g.grant_id;
  }
  // The replacement's audit names the grant it replaced.
  auto lines = fx.audit_lines();
  ASSERT_FALSE(lines.empty());
  // After the loop last_id holds the sandbox grant's id; the full grant's id was overwritten, so
  // the replaced one is matched by its prefix alone.
  EXPECT_NE(lines.back()["path"].get<std::string>().find("timed_grant_enabled (sandbox, 604800s, grant=" + last_id +
                                                          ", replaced_grant=tmg_"),
            std::string::npos);

  // The same token and a valid duration, so only the switch can cause this refusal.
  fx.exec->set_enabled(false);
  EXPECT_EQ(create_timed_grant(fx.exec, {"tok-agent"}, TimedGrantTier::sandbox, 60, DesktopActor{}).error(),
            "Enable local command execution first");
}

TEST(TimedGrants, RevokeCountsAndStopsWhatItWasAskedTo) {
  ExecFixture fx;
  auto made = create_timed_grant(fx.exec, {"tok-agent"}, TimedGrantTier::sandbox, 600, DesktopActor{});
  ASSERT_TRUE(made);
  const std::string id = made->front().grant_id;
  {
    auto st = fx.exec->lock();
    for (const char* job_id : {"job_a", "job_b"}) {
      ExecJob j;
      j.job_id = job_id;
      j.token_id = "tok-agent";
      j.status = ExecJobStatus::running;
      st->jobs.emplace(j.job_id, j);
    }
    // The status keeps its default, awaiting_approval, which the revocation must neither count nor
    // change.
    ExecJob waiting;
    waiting.job_id = "job_wait";
    waiting.token_id = "tok-agent";
    st->jobs.emplace(waiting.job_id, waiting);
    st->sessions.push_back({.owner_token_id = "tok-agent",
                            .token_id = "tok-agent",
                            .deadline = std::chrono::steady_clock::now() + std::chrono::hours(1)});
    st->expired_sessions.push_back({.expired_at = std::chrono::steady_clock::now(), .token_id = "tok-agent"});
  }
  // An empty list selects no grant, rather than standing for all of them, even with both flags
  // set.
  RevokeTimedGrantsResult none = revoke_timed_grants(fx.exec, std::vector<std::string>{}, true, true, DesktopActor{});
  EXPECT_EQ(none.revoked_grants, 0u);
  EXPECT_EQ(fx.exec->lock()->grants.size(), 1u);

  // Three ids but two outcomes: the known one is revoked once, the unknown one is skipped, and the
  // repeat of the first adds to neither count.
  RevokeTimedGrantsResult r =
      revoke_timed_grants(fx.exec, std::vector<std::string>{id, "tmg_unknown", id}, true, true,
                          RemoteWebActor{"dev", "Phone"});
  EXPECT_EQ(r.revoked_grants, 1u);
  EXPECT_EQ(r.skipped_grants, 1u);
  EXPECT_EQ(r.aborted_jobs, 2u);
  // Only the live session is counted, although the record of the expired one is removed as well.
  EXPECT_EQ(r.cleared_sessions, 1u);
  // With the last grant gone, the task has nothing left to wait for.
  EXPECT_FALSE(fx.exec->expiry_task_running());
  auto st = fx.exec->lock();
  EXPECT_TRUE(st->grants.empty());
  EXPECT_EQ(st->jobs.at("job_a").status, ExecJobStatus::cancelled);
  EXPECT_EQ(st->jobs.at("job_a").error, "timed auto-approve revoked");
  EXPECT_EQ(st->jobs.at("job_wait").status, ExecJobStatus::awaiting_approval);
  EXPECT_TRUE(st->sessions.empty());
  EXPECT_TRUE(st->expired_sessions.empty());
  st.unlock();
  auto lines = fx.audit_lines();
  EXPECT_NE(lines.back()["path"].get<std::string>().find("timed_grant_revoked (sandbox, grant=" + id +
                                                          ", aborted_running=2, cleared_sessions=1)"),
            std::string::npos);
  // The label comes first and the device id in brackets, the reverse of the order in which the
  // actor is built.
  EXPECT_EQ(lines.back()["actor"], "remote_web:Phone (dev)");
}

// Both clocks are read once and passed in, so the expected sleeps are exact and the test never
// waits.
TEST(TimedGrants, ExpiryTaskSleepsUntilTheSoonestEndWithinItsBounds) {
  ExecFixture fx;
  const MonoTime now = std::chrono::steady_clock::now();
  const std::uint64_t now_ms = unix_time_ms_after(0);
  // Overwrites the one entry for the token, so each pass sees a single grant.
  auto put = [&](std::chrono::milliseconds left, std::uint64_t expires_at_ms) {
    auto st = fx.exec->lock();
    st->grants["tok-agent"] = TimedGrant{.grant_id = "tmg_x",
                                         .token_id = "tok-agent",
                                         .deadline = now + left,
                                         .duration_sec = 60,
                                         .expires_at_ms = expires_at_ms,
                                         .tier = TimedGrantTier::sandbox};
  };
  put(100ms, 0);  // expires_at_ms 0: only the monotonic deadline counts
  // 100 ms left is raised to the shortest sleep, 250 ms.
  EXPECT_EQ(exec_expiry_task_pass(*fx.exec, now, now_ms), 250ms);
  put(2h, now_ms + 7'200'000);
  // Both clocks leave 7,200,000 ms, which is cut to the longest sleep, 30 seconds.
  EXPECT_EQ(exec_expiry_task_pass(*fx.exec, now, now_ms), 30'000ms);
  put(2h, now_ms + 5'000);  // the wall clock ends it first
  EXPECT_EQ(exec_expiry_task_pass(*fx.exec, now, now_ms), 5'000ms);
  // Past its deadline the pass removes it and the task ends.
  EXPECT_EQ(exec_expiry_task_pass(*fx.exec, now + 2h, now_ms), std::nullopt);
  // The pass ran at exactly the deadline, now + 2h, while the wall clock still had 5 seconds to
  // go: reaching either end is enough, and equality counts as expired.
  EXPECT_TRUE(fx.exec->lock()->grants.empty());
}

}  // namespace
}  // namespace qv
