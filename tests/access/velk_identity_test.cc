#include "core/access/velk_identity.h"

#include <gtest/gtest.h>

#include "core/base/secrets.h"
#include "support/scoped_env.h"

using namespace qv::access;

using namespace qv::stores;

namespace qv {
namespace {

namespace fs = std::filesystem;

class VelkIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "data");
    runtime = open_access_runtime_with(RunProfile{ProfileKind::production, tmp / "data"}, {}).runtime;
    runtime->monotonic_now = [this] { return now; };
    for (const char* id : {"tok_a", "tok_b"}) {
      NewAgentTokenSecret s = new_agent_token_secret();
      AgentTokenRecord t;
      t.id = id;
      t.token_hash = s.token_hash;
      t.token_digest = s.token_digest;
      t.token_hint = s.token_hint;
      t.created_at = "2026-01-01T00:00:00+00:00";
      runtime->state.write()->tokens.push_back(t);
    }
  }

  AgentTokenRecord token(std::string_view id) {
    for (const auto& t : runtime->state.read()->tokens)
      if (t.id == id) return t;
    return {};
  }
  VelkIdentityChange change(std::string_view id, std::string_view name) {
    auto r = update_velk_identity(*runtime, id, name);
    EXPECT_TRUE(std::holds_alternative<VelkIdentityChange>(r)) << name;
    return std::holds_alternative<VelkIdentityChange>(r) ? std::get<VelkIdentityChange>(r) : VelkIdentityChange{};
  }

  test::TempDir tmp;
  std::shared_ptr<AccessRuntime> runtime;
  MonotonicClock::time_point now{std::chrono::hours(1)};
};

TEST_F(VelkIdentity, FirstNameThenRenameThenTheSameNameAgain) {
  VelkIdentityChange first = change("tok_a", "  Velk Desk  ");
  EXPECT_EQ(first.name, "Velk Desk");
  EXPECT_EQ(first.previous, std::nullopt);
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(token("tok_a").velk_name, "Velk Desk");
  EXPECT_EQ(token("tok_a").previous_velk_name, std::nullopt);
  ASSERT_TRUE(token("tok_a").velk_name_updated_at);
  const auto stored = load_agent_token_store(runtime->token_store_path);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)[0].velk_name, "Velk Desk");

  VelkIdentityChange second = change("tok_a", "Velk Laptop");
  EXPECT_EQ(second.previous, "Velk Desk");
  EXPECT_TRUE(second.changed);
  EXPECT_EQ(token("tok_a").previous_velk_name, "Velk Desk");

  // Nothing is written for the same name: the file removed stays removed.
  fs::remove(runtime->token_store_path);
  VelkIdentityChange same = change("tok_a", "Velk Laptop");
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.previous, "Velk Laptop");
  EXPECT_FALSE(fs::exists(runtime->token_store_path));
  EXPECT_EQ(token("tok_b").velk_name, std::nullopt);
}

TEST_F(VelkIdentity, InvalidNamesAreRefusedWithTheValidationText) {
  const std::string cjk32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "名";
    return s;
  }();
  EXPECT_TRUE(change("tok_a", cjk32).changed);
  const std::string length_text = "The Velk name must be 1 to 32 characters";
  const std::string control_text = "The Velk name contains disallowed control characters";
  struct Case {
    std::string name;
    std::string text;
  };
  for (const Case& c : {Case{"", length_text}, Case{"   ", length_text}, Case{std::string(33, 'v'), length_text},
                        Case{"a\tb", control_text}, Case{"a\nb", control_text},
                        Case{"a\u200Bb", control_text}, Case{"a\u202Eb", control_text}}) {
    auto r = update_velk_identity(*runtime, "tok_b", c.name);
    ASSERT_TRUE(std::holds_alternative<InvalidVelkName>(r)) << c.name;
    EXPECT_EQ(std::get<InvalidVelkName>(r).message, c.text);
  }
  // Invalid names do not count in the window.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::holds_alternative<VelkIdentityChange>(
      update_velk_identity(*runtime, "tok_b", std::string(static_cast<std::size_t>(i + 1), 'n'))));
}

TEST_F(VelkIdentity, FiveUpdatesAMinutePerToken) {
  for (int i = 0; i < 5; ++i) change("tok_a", "same");
  EXPECT_EQ(std::get<VelkIdentityFailure>(update_velk_identity(*runtime, "tok_a", "x")),
            VelkIdentityFailure::throttled);
  now += std::chrono::seconds(59);
  EXPECT_EQ(std::get<VelkIdentityFailure>(update_velk_identity(*runtime, "tok_a", "x")),
            VelkIdentityFailure::throttled);
  change("tok_b", "other token");  // windows are per token
  now += std::chrono::seconds(1);
  EXPECT_EQ(change("tok_a", "x").name, "x");  // a new window
  for (int i = 0; i < 4; ++i) change("tok_a", "x");
  EXPECT_EQ(std::get<VelkIdentityFailure>(update_velk_identity(*runtime, "tok_a", "x")),
            VelkIdentityFailure::throttled);
}

TEST_F(VelkIdentity, MissingTokenAndFailedSaveChangeNothing) {
  EXPECT_EQ(std::get<VelkIdentityFailure>(update_velk_identity(*runtime, "tok_gone", "x")),
            VelkIdentityFailure::missing_token);
  change("tok_a", "Before");
  test::write_all(tmp / "blocker", "a file where a folder is needed");
  runtime->token_store_path = tmp / "blocker" / "agent-tokens.json";
  EXPECT_EQ(std::get<VelkIdentityFailure>(update_velk_identity(*runtime, "tok_a", "After")),
            VelkIdentityFailure::save_failed);
  EXPECT_EQ(token("tok_a").velk_name, "Before");
  EXPECT_EQ(token("tok_a").previous_velk_name, std::nullopt);
}

}  // namespace
}  // namespace qv
