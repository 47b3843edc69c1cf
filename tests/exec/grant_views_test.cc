#include "core/exec/grant_views.h"

#include <gtest/gtest.h>

#include "core/exec/abort.h"

using namespace qv::exec;

namespace qv {
namespace {

// Unicode white space separates words; the cut counts characters, not bytes.
TEST(GrantViews, PreviewOfWideText) {
  std::string han, han72;
  for (int i = 0; i < 80; ++i) han += "\u6c49";
  for (int i = 0; i < 72; ++i) han72 += "\u6c49";
  EXPECT_EQ(command_preview(" \t git\u3000status\u00a0-s\u2028"), "git status -s");
  EXPECT_EQ(command_preview(han), han72 + "\u2026");
}

ExecJob running_job(std::string id, std::string token, std::string command, std::uint64_t started_ms, MonoTime updated) {
  ExecJob j;
  j.job_id = std::move(id);
  j.token_id = std::move(token);
  j.command = std::move(command);
  j.workspace_path = "/w";
  j.status = ExecJobStatus::running;
  j.started_ms = started_ms;
  j.updated = updated;
  return j;
}

TEST(GrantViews, ActivityCountsRunningJobsAndSessionsOfEachToken) {
  ExecRuntimeState state;
  const MonoTime t0{};
  state.jobs["j1"] = running_job("j1", "tok", "first  job", 300, t0 + std::chrono::seconds(5));
  state.jobs["j2"] = running_job("j2", "tok", "second job", 100, t0 + std::chrono::seconds(9));
  state.jobs["j3"] = running_job("j3", "other", "x", 1, t0);
  state.jobs["j4"] = running_job("j4", "tok", "done", 1, t0 + std::chrono::seconds(99));
  state.jobs["j4"].status = ExecJobStatus::completed;
  state.sessions.push_back({.owner_token_id = "tok"});
  state.sessions.push_back({.owner_token_id = "tok"});

  auto activity = token_activity(state, nullptr);
  const TokenActivity& a = activity.at("tok");
  EXPECT_EQ(a.running_jobs, 2u);
  EXPECT_EQ(a.running_preview, "second job");  // updated last
  ASSERT_EQ(a.running_job_items.size(), 2u);
  EXPECT_EQ(a.running_job_items[0].job_id, "j2");  // started first
  EXPECT_EQ(a.running_job_items[1].command, "first  job");  // items keep the whole command
  EXPECT_EQ(a.active_sessions, 2u);
  EXPECT_EQ(activity.at("other").active_sessions, 0u);
}

TEST(GrantViews, JsonMembersInOrderAndOptionalOnesLeftOut) {
  TimedGrant g{.grant_id = "tmg_1",
               .token_id = "tok",
               .token_label = "Velk laptop",
               .created_at = "2026-12-31T10:00:00+01:00",
               .granted_by = "desktop:local",
               .duration_sec = 900,
               .expires_at_ms = 5000,
               .tier = TimedGrantTier::full};
  EXPECT_EQ(timed_grant_to_json_value(timed_grant_view(g, "Velk laptop", nullptr)).dump(),
            R"({"grant_id":"tmg_1","token_id":"tok","token_label":"Velk laptop","tier":"full","duration_sec":900,)"
            R"("created_at":"2026-12-31T10:00:00+01:00","expires_at_ms":5000,"granted_by":"desktop:local",)"
            R"("running_jobs":0,"active_sessions":0})");
  TokenActivity busy{.running_jobs = 1,
                     .running_preview = "ls",
                     .running_job_items = {{"job_1", "ls", "/w", 42}},
                     .active_sessions = 3};
  EXPECT_EQ(timed_grant_to_json_value(timed_grant_view(g, "new label", &busy)).dump(),
            R"({"grant_id":"tmg_1","token_id":"tok","token_label":"new label","tier":"full","duration_sec":900,)"
            R"("created_at":"2026-12-31T10:00:00+01:00","expires_at_ms":5000,"granted_by":"desktop:local",)"
            R"("running_jobs":1,"running_preview":"ls","running_job_items":[{"job_id":"job_1","command":"ls",)"
            R"("workspace_path":"/w","started_at_ms":42}],"active_sessions":3})");
}

}  // namespace
}  // namespace qv
