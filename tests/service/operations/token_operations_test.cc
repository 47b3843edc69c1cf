// The window's agent-token operations over a temporary data home: the
// refusals of creation and update, rotation and revocation seen through
// the running server, the withdrawal of a revoked token's waiting
// approvals, the file kept unchanged on a failed write, and two creations
// at once that both survive.
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <future>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/access/token_disable.h"
#include "core/exec/exec_runtime.h"
#include "service/operations/agent_tokens.h"
#include "service/operations/operations_fixture.h"

using namespace qv::exec;

using namespace qv::access;

using namespace qv::stores;

namespace qv::service::operations {
namespace {

namespace fs = std::filesystem;
using test::run_on;

class TokenOperations : public test::OperationsHome {
 protected:
  Result<json::Value> create(AgentTokenDraft draft) { return run_on(rt_, create_agent_token(controller_, draft)); }
  std::vector<AgentTokenRecord> stored() {
    auto tokens = load_agent_token_store(home_ / "agent-tokens.json");
    return tokens ? *tokens : std::vector<AgentTokenRecord>{};
  }
};

TEST_F(TokenOperations, CreationRefusesBadFieldsAndHandsTheSecretOutOnce) {
  struct Case {
    const char* what;
    AgentTokenDraft draft;
    const char* error;
  };
  const Case cases[] = {
      {"no scope", {"", {false, false, false, false}, std::nullopt}, "Select at least one token permission"},
      {"note of 49 characters", {std::string(49, 'n'), {true, true, false, false}, std::nullopt}, nullptr},
      {"note with a control character", {"a\x07z", {true, true, false, false}, std::nullopt}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = create(c.draft);
    ASSERT_FALSE(r) << c.what;
    if (c.error) {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  EXPECT_EQ(stored().size(), 1u) << "a refused draft wrote the store";

  auto made = create({"laptop", {true, true, false, false}, std::nullopt});
  ASSERT_TRUE(made) << made.error();
  const std::string secret = (*made)["secret"];
  EXPECT_EQ(secret.size(), 47u);
  EXPECT_EQ((*made)["token"]["note"], "laptop");
  EXPECT_EQ((*made)["token"]["enabled"], true);
  EXPECT_EQ(test::read_all(home_ / "agent-tokens.json").find(secret), std::string::npos) << "the secret was stored";
  ASSERT_EQ(stored().size(), 2u);
  EXPECT_EQ(controller_->access->pending_secrets.lock()->at(std::string((*made)["token"]["id"])), secret);
  const std::string log = test::read_all(home_ / "server.log");
  EXPECT_EQ(log.find(secret), std::string::npos) << "the secret reached the log";
  EXPECT_NE(log.find("the plaintext is shown only once"), std::string::npos) << log;
}

TEST_F(TokenOperations, CreationNeedsAPolicyAndStopsAtThirtyTwoTokens) {
  for (int i = 1; i < 32; ++i) {
    std::string note = "t";
    note += std::to_string(i);
    ASSERT_TRUE(create({note, {true, false, false, false}, {}}));
  }
  auto full = create({"one more", {true, false, false, false}, {}});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "At most 32 Velk tokens can be created");

  controller_->access->state.write()->policy.reset();
  ASSERT_TRUE(run_on(rt_, revoke_all_agent_tokens(controller_)));
  auto none = create({"", {true, false, false, false}, {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Save at least one file permission first");
}

TEST_F(TokenOperations, DraftAndUpdateReadersRefuseUnknownAndMissingFields) {
  struct Case {
    const char* text;
    bool update;
    const char* error;  // none: accepted
  };
  const Case cases[] = {
      {R"({"note":"a"})", false, nullptr},
      {R"(["a",[true,false,false,false],["development"]])", false, nullptr},
      {R"({"note":"a","extra":1})", false, "unknown field `extra`"},
      {R"({"note":"a","note":"b"})", false, "duplicate field `note`"},
      {R"({"note":"a","scopes":{"search":true}})", false, "missing field `read`"},
      {R"({"note":"a","scopes":{"search":true,"read":true,"write":false,"exec":false}})", true,
       "missing field `enabled`"},
      {R"({"enabled":true})", true, "missing field `scopes`"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse_document(c.text);
    ASSERT_TRUE(doc) << c.text;
    Status r;
    if (c.update) {
      if (auto u = agent_token_update_from_json(*doc, doc->root()); !u) r = fail(u.error());
    } else if (auto d = agent_token_draft_from_json(*doc, doc->root()); !d) {
      r = fail(d.error());
    }
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << ": " << r.error();
    }
  }
}

TEST_F(TokenOperations, RotationRefusesTheOldSecretAtOnceAndAdmitsTheNewOne) {
  start_service();
  ASSERT_EQ(read_status(secret_), 200);
  const AgentTokenRecord before = stored().front();

  auto missing = run_on(rt_, rotate_agent_token(controller_, "tok_nosuchtoken00"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The specified Velk token was not found");

  auto rotated = run_on(rt_, rotate_agent_token(controller_, token_id_));
  ASSERT_TRUE(rotated) << rotated.error();
  const std::string fresh = (*rotated)["secret"];
  EXPECT_EQ(read_status(secret_), 401) << "the old secret still works";
  EXPECT_EQ(read_status(fresh), 200);
  EXPECT_EQ((*rotated)["token"]["has_pending_secret"], true);
  const AgentTokenRecord after = stored().front();
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_EQ(after.scopes, before.scopes);
  EXPECT_NE(after.token_hint, before.token_hint);
  EXPECT_NE(after.token_hash, before.token_hash);
}

TEST_F(TokenOperations, RotationRefusedWhileSetUpIsUnfinishedButRevocationStillWorks) {
  controller_->setup_message.replace(std::string("Choose a folder first"));
  auto rotated = run_on(rt_, rotate_agent_token(controller_, token_id_));
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error(), "Choose a folder first");
  EXPECT_TRUE(run_on(rt_, revoke_agent_token(controller_, token_id_)));
  EXPECT_TRUE(stored().empty());
}

// A command of the token waiting for the user's decision.
void hold_waiting_job(ExecRuntime& exec, const std::string& token_id) {
  auto st = exec.lock();
  ExecJob job;
  job.job_id = "job-1";
  job.token_id = token_id;
  job.approval_id = "apr-1";
  job.status = ExecJobStatus::awaiting_approval;
  st->jobs.emplace(job.job_id, job);
  PendingApproval pending;
  pending.id = "apr-1";
  pending.job_id = "job-1";
  pending.token_id = token_id;
  st->pending.emplace(pending.id, pending);
  st->grants.emplace(token_id, TimedGrant{});
}

TEST_F(TokenOperations, RevocationEndsWaitingApprovalsDeletesTheLastTokenAndPausesTheConnection) {
  start_service();
  hold_waiting_job(*controller_->exec, token_id_);
  ASSERT_TRUE(controller_->desktop_state.read()->desired_enabled);

  EXPECT_TRUE(run_on(rt_, revoke_agent_token(controller_, "tok_nosuchtoken00"))) << "an unknown id is no error";
  EXPECT_EQ(controller_->exec->lock()->pending.size(), 1u) << "an unknown id ran the follow-ups";

  const std::uint16_t served = port();
  ASSERT_TRUE(run_on(rt_, revoke_agent_token(controller_, token_id_)));
  {
    auto st = controller_->exec->lock();
    EXPECT_TRUE(st->pending.empty());
    EXPECT_TRUE(st->grants.empty());
    EXPECT_EQ(st->jobs.at("job-1").status, ExecJobStatus::denied);
    EXPECT_EQ(st->jobs.at("job-1").error, "The Velk token was revoked");
  }
  EXPECT_FALSE(fs::exists(home_ / "agent-tokens.json"));
  EXPECT_TRUE(controller_->access->pending_secrets.lock()->empty());
  // Nothing serves the connection any more: it is paused, and the next
  // start does not switch the legacy surface on.
  EXPECT_FALSE(controller_->desktop_state.read()->desired_enabled);
  EXPECT_EQ(controller_->status_channel.get().health, ServiceHealth::paused);
  EXPECT_THROW(test::HttpConnection probe(served), std::exception) << "still listening";
  const auto desk = nlohmann::json::parse(test::read_all(home_ / "desktop-state.json"));
  EXPECT_EQ(desk["legacy_api_enabled"], false);
}

// A full disk and a store reached through a link, made the POSIX way.
#ifndef _WIN32
// While it lives no file of the process can grow: every write of the
// data folder fails (EFBIG), as on a full disk.
class NoFileGrowth {
 public:
  NoFileGrowth() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = old_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoFileGrowth() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  NoFileGrowth(const NoFileGrowth&) = delete;
  NoFileGrowth& operator=(const NoFileGrowth&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

TEST_F(TokenOperations, AFailedPauseAfterTheLastRevocationIsReported) {
  const std::string prefix = "The Velk token was revoked; a problem occurred while pausing the connection: ";
  struct Case {
    const char* what;
    bool service_running;
    bool no_writes;        // the desktop state cannot be saved
    bool close_lock;       // the service lock is gone (last: it cannot be opened again)
    const char* error;     // after the prefix
    bool paused;           // the pause still took effect in memory
  };
  const Case cases[] = {
      {"the desktop state cannot be saved", true, true, false, "Failed to save the desktop state", true},
      {"the service lock is gone", false, false, true, "The connection is temporarily unavailable", false},
  };
  for (const Case& c : cases) {
    // The one token of this case is the last one left.
    for (const auto& t : stored()) ASSERT_TRUE(run_on(rt_, revoke_agent_token(controller_, t.id))) << c.what;
    auto created = create({"case", {true, true, false, false}, std::nullopt});
    ASSERT_TRUE(created) << c.what << ": " << created.error();
    const std::string id = (*created)["token"]["id"].get<std::string>();
    if (c.service_running) start_service();
    controller_->desktop_state.write()->desired_enabled = true;
    if (c.close_lock) controller_->service.close();
    Status revoked;
    {
      std::optional<NoFileGrowth> full;
      if (c.no_writes) full.emplace();
      revoked = run_on(rt_, revoke_agent_token(controller_, id));
    }
    ASSERT_FALSE(revoked) << c.what << ": the failed pause was reported as success";
    EXPECT_EQ(revoked.error(), prefix + c.error) << c.what;
    EXPECT_TRUE(controller_->access->state.read()->tokens.empty()) << c.what << ": the revocation itself was undone";
    EXPECT_EQ(controller_->desktop_state.read()->desired_enabled, !c.paused) << c.what;
  }
}

TEST_F(TokenOperations, AFailedWriteLeavesFileMemoryAndSecretsAsTheyWere) {
  start_service();
  // The store reached through a link: the writer refuses it.
  fs::rename(home_ / "agent-tokens.json", dir_ / "elsewhere.json");
  fs::create_symlink(dir_ / "elsewhere.json", home_ / "agent-tokens.json");
  const std::string before = test::read_all(dir_ / "elsewhere.json");

  auto rotated = run_on(rt_, rotate_agent_token(controller_, token_id_));
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error(), "Could not rotate the Agent token; the original token is still valid");
  EXPECT_EQ(read_status(secret_), 200) << "the old secret stopped working";
  EXPECT_TRUE(controller_->access->pending_secrets.lock()->empty());

  auto updated = run_on(rt_, update_agent_token(controller_, token_id_, {"renamed", false, {true, true, false, false}, {}}));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "Could not save the Agent token configuration; the original configuration is still valid");
  EXPECT_EQ(read_status(secret_), 200) << "a failed disable took effect";
  EXPECT_EQ(controller_->access->state.read()->tokens.front().note, "first");
  EXPECT_EQ(test::read_all(dir_ / "elsewhere.json"), before);
}
#endif  // _WIN32

TEST_F(TokenOperations, DisablingStopsTheTokenAndEnablingBringsItBack) {
  start_service();
  AgentTokenUpdate off{"first", false, {true, true, false, false}, std::nullopt};
  auto view = run_on(rt_, update_agent_token(controller_, token_id_, off));
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["enabled"], false);
  EXPECT_EQ(read_status(secret_), 401);
  EXPECT_FALSE(stored().front().enabled);

  auto again = disable_agent_token(*controller_->access, token_id_);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "an already disabled token was disabled again";

  off.enabled = true;
  ASSERT_TRUE(run_on(rt_, update_agent_token(controller_, token_id_, off)));
  EXPECT_EQ(read_status(secret_), 200);

  auto unknown = run_on(rt_, update_agent_token(controller_, "tok_nosuchtoken00", off));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "The specified Velk token was not found");
}

TEST_F(TokenOperations, TwoCreationsAtOnceBothReachTheStore) {
  std::promise<bool> first, second;
  auto spawn = [this](std::string note, std::promise<bool>& done) {
    boost::asio::co_spawn(rt_.executor(), create_agent_token(controller_, {note, {true, false, false, false}, {}}),
                          [&done](std::exception_ptr, Result<json::Value> r) { done.set_value(r.has_value()); });
  };
  spawn("a", first);
  spawn("b", second);
  ASSERT_TRUE(first.get_future().get());
  ASSERT_TRUE(second.get_future().get());
  std::vector<std::string> notes;
  for (const auto& t : stored()) notes.push_back(t.note);
  EXPECT_EQ(notes.size(), 3u);
  EXPECT_NE(std::find(notes.begin(), notes.end(), "a"), notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(), "b"), notes.end());
}

}  // namespace
}  // namespace qv::service::operations
