// The exec lists as the window and the console read them: the order of
// the session list with its labels, and the JSON members in order.
#include "core/exec/exec_views.h"

#include <gtest/gtest.h>

#include "support/exec_fixture.h"

using namespace qv::exec;

namespace qv {
namespace {

using test::ExecFixture;

TEST(ExecViews, SessionsLiveByLabelThenHistoryNewestFirst) {
  ExecFixture fx;
  const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
  {
    auto st = fx.exec->lock();
    auto live = [&](std::string token, std::string label, std::string path) {
      st->sessions.push_back({.owner_token_id = token, .token_id = token, .token_label = label,
                              .workspace_path = path, .deadline = later, .expires_at_ms = 9});
    };
    live("tok-gone", "beta", "/b");
    live("tok-gone", "beta", "/a");
    live("tok-gone2", "Zed", "/z");  // upper-case ASCII sorts first
    st->expired_sessions.push_back({.expired_at = std::chrono::steady_clock::now(), .token_id = "tok-gone",
                                    .token_label = "old", .workspace_path = "/o", .expires_at_ms = 5});
    st->expired_sessions.push_back({.expired_at = std::chrono::steady_clock::now(), .token_id = "tok-gone",
                                    .token_label = "old", .workspace_path = "/n", .expires_at_ms = 7});
  }
  auto views = list_exec_sessions(*fx.exec);
  std::vector<std::string> order;
  for (const auto& v : views) order.push_back(v.token_label + v.workspace_path + (v.expired ? "!" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"Zed/z", "beta/a", "beta/b", "old/n!", "old/o!"}));
  EXPECT_EQ(exec_session_to_json_value({views.front()}).dump(),
            R"([{"token_id":"tok-gone2","token_label":"Zed","workspace_path":"/z","expires_at_ms":9,"expired":false}])");
}

TEST(ExecViews, RecordsInMemberOrder) {
  PendingApproval a;
  a.id = "apr_1";
  a.job_id = "job_1";
  a.token_id = "tok";
  a.velk_name = "Velk";
  a.token_note = "note";
  a.token_hint = "hint";
  a.tier = ExecApprovalTier::session;
  a.allow_session = true;
  a.root = "files";
  a.cwd = "src";
  a.workspace_path = "/w/src";
  a.mode = ExecMode::bash;
  a.command = "bash: ls";
  a.risk_tags = {"shell_bash"};
  a.created_at = "t0";
  a.expires_at_ms = 180000;
  EXPECT_EQ(pending_approval_to_json_value({a}).dump(),
            R"([{"id":"apr_1","job_id":"job_1","kind":"exec","token_id":"tok","velk_name":"Velk",)"
            R"("previous_velk_name":null,"token_note":"note","token_hint":"hint","tier":"session",)"
            R"("allow_session":true,"root":"files","cwd":"src","workspace_path":"/w/src","mode":"bash",)"
            R"("command":"bash: ls","sandboxed":true,"risk_tags":["shell_bash"],"reason":null,)"
            R"("created_at":"t0","expires_at_ms":180000}])");

  RecentExec r{.job_id = "job_1",
               .token_id = "tok",
               .token_label = "Velk",
               .command = "ls",
               .workspace_path = "/w",
               .approval_source = "expired",
               .updated_at = "t2",
               .actor = std::nullopt,
               .created_at = std::nullopt,
               .expired_at = "t1",
               .exit_code = std::nullopt,
               .sandboxed = false,
               .tier = ExecApprovalTier::always,
               .status = ExecJobStatus::expired};
  EXPECT_EQ(recent_exec_to_json_value({r}).dump(),
            R"([{"job_id":"job_1","token_id":"tok","token_label":"Velk","command":"ls","workspace_path":"/w",)"
            R"("sandboxed":false,"tier":"always","status":"expired","exit_code":null,"approval_source":"expired",)"
            R"("actor":null,"expired_at":"t1","updated_at":"t2"}])");
}

}  // namespace
}  // namespace qv
