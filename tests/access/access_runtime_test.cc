#include "core/access/access_runtime.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/files/components.h"
#include "core/base/secrets.h"
#include "core/base/digest.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/scoped_env.h"
#include "support/unprivileged.h"

using namespace qv::access;

using namespace qv::stores;

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string kTokenUnreadable =
    "Could not read the Agent token safely; check the credential file and directory permissions";
const std::string kFileAccessUnreadable = "Could not read the local file authorization configuration";

std::string token_json(const std::string& id) {
  return R"({"id": ")" + id + R"(", "token_hash": ")" + std::string(64, 'a') +
         R"(", "token_hint": "h", "enabled": true, "scopes": {"search": true, "read": true, "write": true, "exec": false}, "created_at": "t"})";
}

std::string store_json(int count) {
  std::string tokens;
  for (int i = 0; i < count; ++i) {
    if (i) tokens += ",";
    tokens += token_json("tok_" + std::to_string(i));
  }
  return R"({"version": 1, "tokens": [)" + tokens + "]}";
}

class AccessRuntimeOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp / "data";
    fs::create_directories(data);
    fs::create_directories(tmp / "shared" / "docs");
  }
  // Production profile with the data folder as the only protected entry.
  OpenedAccessRuntime open() {
    ProtectedLists lists;
    lists.read = {data};
    lists.write = {data};
    return open_access_runtime_with(RunProfile{ProfileKind::production, data}, lists);
  }
  std::string file_access(const std::string& roots) {
    return R"({"version": 1, "policy": {"mode": "folders", "roots": {)" + roots +
           R"(}, "search": "folders", "read": "folders", "write": "folders"}})";
  }
  std::string root_entry(const std::string& alias, const fs::path& folder) {
    return "\"" + alias + "\": " + json::Value(path_text(folder)).dump();
  }

  test::TempDir tmp;
  fs::path data;
};

TEST_F(AccessRuntimeOpen, EmptyDataFolder) {
  auto opened = open();
  EXPECT_FALSE(opened.startup_message);
  auto st = opened.runtime->state.read();
  EXPECT_TRUE(st->tokens.empty());
  EXPECT_FALSE(st->policy);
  EXPECT_EQ(st->store_counter, 0u);
  EXPECT_FALSE(st->store_unreadable);
  EXPECT_EQ(*opened.runtime->index_clear_state.read(), IndexClearState::waiting);
  EXPECT_FALSE(opened.runtime->dev_data_dir);
  EXPECT_EQ(opened.runtime->token_store_path, data / "agent-tokens.json");
}

TEST_F(AccessRuntimeOpen, TokenStoreLoadsWithByteOrderMarksAndRefusesOverLimit) {
  test::write_all(data / "agent-tokens.json", "\xEF\xBB\xBF" + store_json(32));
  auto ok = open();
  EXPECT_FALSE(ok.startup_message);
  EXPECT_EQ(ok.runtime->state.read()->tokens.size(), 32u);
  EXPECT_EQ(ok.runtime->state.read()->store_counter, 1u);

  const std::string over = store_json(33);
  test::write_all(data / "agent-tokens.json", over);
  auto refused = open();
  EXPECT_EQ(refused.startup_message, kTokenUnreadable);
  EXPECT_TRUE(refused.runtime->state.read()->tokens.empty());
  EXPECT_TRUE(refused.runtime->state.read()->store_unreadable);
  // The refused store is not rewritten at shutdown.
  persist_agent_tokens_blocking(*refused.runtime);
  EXPECT_EQ(test::read_all(data / "agent-tokens.json"), over);
}

TEST_F(AccessRuntimeOpen, LegacySingleTokenIsMigrated) {
  const std::string secret = new_agent_token_secret().secret;
  test::write_all(data / "agent-token", secret + "\n");
  auto opened = open();
  EXPECT_FALSE(opened.startup_message);
  EXPECT_FALSE(fs::exists(data / "agent-token"));
  EXPECT_EQ(*opened.runtime->migrated_secret.lock(), secret);
  auto st = opened.runtime->state.read();
  ASSERT_EQ(st->tokens.size(), 1u);
  const AgentTokenRecord& t = st->tokens[0];
  EXPECT_EQ(t.id, "legacy-default");
  EXPECT_EQ(t.scopes, (AgentTokenScopes{true, true, true, true}));
  EXPECT_FALSE(t.roots);
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.note, "");
  EXPECT_EQ(t.token_hash, sha256_digest_hex(secret).hex);
  EXPECT_EQ(t.token_hint, agent_token_hint(secret));
  // The store on disk holds the same record and opens again without the
  // legacy file.
  auto stored = load_agent_token_store(data / "agent-tokens.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at(0), t);
  st.unlock();
  auto again = open();
  EXPECT_FALSE(again.startup_message);
  EXPECT_FALSE(*again.runtime->migrated_secret.lock());
  EXPECT_EQ(again.runtime->state.read()->tokens.size(), 1u);
}

TEST_F(AccessRuntimeOpen, BadLegacyFilesGiveTheTokenMessageAndStay) {
  for (std::string content : {std::string("   \n"), std::string("vlk_short"), std::string(65, 'a'),
                              "xyz_" + generate_random_token()}) {
    test::write_all(data / "agent-token", content);
    auto opened = open();
    EXPECT_EQ(opened.startup_message, kTokenUnreadable) << content;
    EXPECT_TRUE(opened.runtime->state.read()->tokens.empty());
    EXPECT_EQ(test::read_all(data / "agent-token"), content);
    EXPECT_FALSE(fs::exists(data / "agent-tokens.json"));
  }
}

TEST_F(AccessRuntimeOpen, MigrationThatCannotWriteKeepsTheLegacyFile) {
  // Root writes into a read-only folder: as root the test runs as nobody.
  if (test::ran_unprivileged({tmp.path()})) return;
  const std::string secret = new_agent_token_secret().secret;
  test::write_all(data / "agent-token", secret);
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  if (auto probe = platform::WriteFile::create_new(data / "probe")) {
    (void)probe->close();
    (void)platform::remove_file(data / "probe");
    fs::permissions(data, fs::perms::owner_all);
    GTEST_SKIP() << "a read-only folder stays writable for this user";
  }
  auto opened = open();
  fs::permissions(data, fs::perms::owner_all);
  EXPECT_EQ(opened.startup_message,
            "Could not migrate the legacy Agent token; check the credential file and directory permissions");
  EXPECT_EQ(test::read_all(data / "agent-token"), secret);
  EXPECT_TRUE(opened.runtime->state.read()->tokens.empty());
  EXPECT_FALSE(*opened.runtime->migrated_secret.lock());
}

TEST_F(AccessRuntimeOpen, FileAccessMessageWinsOverTheTokenMessage) {
  test::write_all(data / "agent-tokens.json", "not json");
  test::write_all(data / "file-access.json", "{\"version\": 2, \"policy\": {}}");
  auto opened = open();
  EXPECT_EQ(opened.startup_message, kFileAccessUnreadable);
  EXPECT_FALSE(opened.runtime->state.read()->policy);
}

TEST_F(AccessRuntimeOpen, StalePolicyFoldersAreSkippedWithAWarning) {
  const std::string text =
      file_access(root_entry("docs", tmp / "shared" / "docs") + "," + root_entry("gone", tmp / "shared" / "gone"));
  test::write_all(data / "file-access.json", text);
  auto opened = open();
  EXPECT_FALSE(opened.startup_message);
  auto st = opened.runtime->state.read();
  ASSERT_TRUE(st->policy);
  EXPECT_EQ(st->policy->roots.size(), 1u);
  EXPECT_TRUE(st->policy->roots.contains("docs"));
  auto warnings = clone_startup_warnings(*opened.runtime);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Skipped stale or invalid authorized folder gone (")) << warnings[0];
  EXPECT_NE(warnings[0].find("repair and save on the File Access page"), std::string::npos);
  EXPECT_EQ(test::read_all(data / "file-access.json"), text);
}

TEST_F(AccessRuntimeOpen, ProtectedRootNeedsRepair) {
  fs::create_directories(data / "inside");
  test::write_all(data / "file-access.json",
                  file_access(root_entry("docs", tmp / "shared" / "docs") + "," + root_entry("bad", data / "inside")));
  auto opened = open();
  EXPECT_EQ(opened.startup_message, "The file authorization configuration needs repair: protected path");
  EXPECT_FALSE(opened.runtime->state.read()->policy);
  EXPECT_TRUE(opened.runtime->state.read()->store_unreadable);
}

TEST_F(AccessRuntimeOpen, MismatchedGrantsCannotBeRepaired) {
  test::write_all(data / "file-access.json",
                  R"({"version": 1, "policy": {"mode": "folders", "roots": {}, "folder_grants": {"x": [true, true, true]},
                      "search": "off", "read": "off", "write": "off"}, "preserve_legacy_read_only": true})");
  auto opened = open();
  EXPECT_EQ(opened.startup_message,
            "The file authorization configuration needs repair: Folder permissions must correspond one-to-one with "
            "the selected folders");
  EXPECT_FALSE(opened.runtime->state.read()->preserve_legacy_read_only);
}

TEST_F(AccessRuntimeOpen, SearchMarkerStates) {
  const std::pair<std::optional<std::string>, IndexClearState> cases[] = {
      {std::nullopt, IndexClearState::waiting},
      {"cleared", IndexClearState::cleared},
      {"cleared\n", IndexClearState::clear_failed},
      {"", IndexClearState::clear_failed},
  };
  for (const auto& [content, state] : cases) {
    fs::remove(data / "search-index-state");
    if (content) test::write_all(data / "search-index-state", *content);
    EXPECT_EQ(*open().runtime->index_clear_state.read(), state);
  }
}

TEST_F(AccessRuntimeOpen, EverythingEngineCanBeSwitchedOffByAnEmptyVariable) {
  test::ScopedEnv off("VELK_CONNECTOR_DISABLE_EVERYTHING", "");
  auto opened = open();
  EXPECT_FALSE(opened.runtime->everything_dir);
  EXPECT_EQ(opened.runtime->everything_engine.outcome, EverythingLookup::switched_off);
}

// The engine's folder beside the program, as the program folder holds it:
// the outcome, and the file that decided it.
TEST(EverythingEngineLookup, NamesWhatKeepsTheEngineOut) {
  test::ScopedEnv on("VELK_CONNECTOR_DISABLE_EVERYTHING", std::nullopt);
  test::TempDir tmp;
  const fs::path program = tmp / "program";
  const fs::path engine = program / "everything";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    EverythingLookup outcome;
    const char* file;
  };
  const Case cases[] = {
      {"no everything folder", [&] { fs::create_directories(program); }, EverythingLookup::missing, "Everything.exe"},
      {"the indexer alone",
       [&] {
         fs::create_directories(engine);
         test::write_all(engine / "Everything.exe", "MZ");
       },
       EverythingLookup::missing, "es.exe"},
      {"the client is a folder", [&] { fs::create_directories(engine / "es.exe"); }, EverythingLookup::unusable,
       "es.exe"},
      {"both files",
       [&] {
         fs::remove(engine / "es.exe");
         test::write_all(engine / "es.exe", "MZ");
       },
       EverythingLookup::found, ""},
#ifndef _WIN32
      {"the indexer is a link to a file",
       [&] {
         fs::rename(engine / "Everything.exe", program / "real.exe");
         fs::create_symlink(program / "real.exe", engine / "Everything.exe");
       },
       EverythingLookup::unusable, "Everything.exe"},
#endif
  };
  for (const Case& c : cases) {
    c.arrange();
    const EverythingEngine found = look_for_everything_engine(program);
    EXPECT_EQ(everything_lookup_name(found.outcome), everything_lookup_name(c.outcome)) << c.what;
    EXPECT_EQ(found.file, c.file) << c.what;
    EXPECT_EQ(found.folder, engine) << c.what;
  }
  const EverythingEngine unknown = look_for_everything_engine(std::nullopt);
  EXPECT_EQ(unknown.outcome, EverythingLookup::no_program_folder);
  EXPECT_FALSE(unknown.folder);
  test::ScopedEnv off("VELK_CONNECTOR_DISABLE_EVERYTHING", "1");
  EXPECT_EQ(look_for_everything_engine(program).outcome, EverythingLookup::switched_off);
}

TEST_F(AccessRuntimeOpen, DevelopmentProfileProtectsTheDataFilesOnly) {
  auto opened = open_access_runtime(RunProfile{ProfileKind::development, data});
  const AccessRuntime& rt = *opened.runtime;
  EXPECT_EQ(rt.dev_data_dir, data);
  ASSERT_EQ(rt.read_protected.size(), 13u);
  EXPECT_EQ(rt.read_protected, rt.write_protected);
  EXPECT_TRUE(paths_equal_ignore_case(rt.read_protected.front(), data / "config.json"));
  EXPECT_TRUE(paths_equal_ignore_case(rt.read_protected.back(), data / "server.log"));
}

class TokenUse : public AccessRuntimeOpen {
 protected:
  void SetUp() override {
    AccessRuntimeOpen::SetUp();
    test::write_all(data / "agent-tokens.json", store_json(2));
    runtime = open().runtime;
    runtime->monotonic_now = [this] { return now; };
  }
  std::string stored_last_used(int i) {
    auto t = load_agent_token_store(data / "agent-tokens.json");
    return t->at(i).last_used_at.value_or("");
  }
  MonotonicClock::time_point now{std::chrono::hours(1)};
  std::shared_ptr<AccessRuntime> runtime;
};

TEST_F(TokenUse, LastUsedTimesAreWrittenBackAtMostEveryMinute) {
  note_agent_token_used(*runtime, "tok_0", "T1");
  EXPECT_EQ(stored_last_used(0), "T1");
  now += std::chrono::seconds(10);
  note_agent_token_used(*runtime, "tok_1", "T2");
  EXPECT_EQ(runtime->state.read()->tokens[1].last_used_at, "T2");
  EXPECT_EQ(stored_last_used(1), "");
  now += std::chrono::seconds(50);
  note_agent_token_used(*runtime, "tok_0", "T3");
  EXPECT_EQ(stored_last_used(0), "T3");
  EXPECT_EQ(stored_last_used(1), "T2");
  // The shutdown flush writes what is in memory and drops held secrets.
  runtime->pending_secrets.lock()->emplace("tok_0", "secret");
  note_agent_token_used(*runtime, "tok_1", "T4");
  persist_agent_tokens_blocking(*runtime);
  EXPECT_EQ(stored_last_used(1), "T4");
  EXPECT_TRUE(runtime->pending_secrets.lock()->empty());
}

TEST_F(TokenUse, BearerMatchesEnabledTokensByDigest) {
  NewAgentTokenSecret s = new_agent_token_secret();
  {
    auto st = runtime->state.write();
    st->tokens[1].token_hash = s.token_hash;
    st->tokens[1].token_digest = s.token_digest;
  }
  EXPECT_EQ(find_agent_token_by_bearer(*runtime, "Bearer " + s.secret)->id, "tok_1");
  EXPECT_FALSE(find_agent_token_by_bearer(*runtime, "bearer " + s.secret));
  EXPECT_FALSE(find_agent_token_by_bearer(*runtime, s.secret));
  EXPECT_FALSE(find_agent_token_by_bearer(*runtime, std::nullopt));
  EXPECT_FALSE(find_agent_token_by_bearer(*runtime, "Bearer " + s.secret + "x"));
  EXPECT_EQ(find_enabled_agent_token(*runtime, "tok_1")->id, "tok_1");
  runtime->state.write()->tokens[1].enabled = false;
  EXPECT_FALSE(find_agent_token_by_bearer(*runtime, "Bearer " + s.secret));
  EXPECT_FALSE(find_enabled_agent_token(*runtime, "tok_1"));
  EXPECT_FALSE(find_enabled_agent_token(*runtime, "tok_"));
}

TEST_F(TokenUse, AMatchSaysWhetherTheUseHasAnythingToStamp) {
  NewAgentTokenSecret s = new_agent_token_secret();
  {
    auto st = runtime->state.write();
    st->tokens[0].token_hash = s.token_hash;
    st->tokens[0].token_digest = s.token_digest;
  }
  EXPECT_FALSE(match_agent_token_by_secret(*runtime, s.secret + "x", "T1"));
  // Never used, then used in this very second with no write-back due, then
  // another second, then the minute of the write-back over.
  auto first = match_agent_token_by_secret(*runtime, s.secret, "T1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->record.id, "tok_0");
  EXPECT_TRUE(first->stamp_due);
  EXPECT_TRUE(note_agent_token_used(*runtime, "tok_0", "T1"));
  EXPECT_FALSE(match_agent_token_by_secret(*runtime, s.secret, "T1")->stamp_due);
  EXPECT_EQ(match_agent_token_by_secret(*runtime, s.secret, "T1")->record.last_used_at, "T1");
  EXPECT_TRUE(match_agent_token_by_secret(*runtime, s.secret, "T2")->stamp_due);
  now += std::chrono::seconds(60);  // the write-back interval
  EXPECT_TRUE(match_agent_token_by_secret(*runtime, s.secret, "T1")->stamp_due);
  EXPECT_FALSE(note_agent_token_used(*runtime, "tok_0", "T1"));
  EXPECT_FALSE(match_agent_token_by_secret(*runtime, s.secret, "T1")->stamp_due);
  runtime->state.write()->tokens[0].enabled = false;
  EXPECT_FALSE(match_agent_token_by_secret(*runtime, s.secret, "T1"));
}

TEST_F(TokenUse, PendingSecretsAreDroppedByIdWhateverElseIsHeld) {
  PendingSecrets& held = runtime->pending_secrets;
  held.erase("tok_0");  // none held
  held.lock()->emplace("tok_0", "a");
  held.lock()->emplace("tok_1", "b");
  held.erase("tok_0");
  EXPECT_EQ(*held.lock(), (PendingSecrets::Map{{"tok_1", "b"}}));
  held.erase("tok_1");
  EXPECT_TRUE(held.lock()->empty());
  // Held again after the map was empty: dropped again.
  held.lock()->insert_or_assign("tok_1", "c");
  held.erase("tok_1");
  EXPECT_TRUE(held.lock()->empty());
  held.lock()->emplace("tok_0", "d");
  held.lock()->clear();
  held.lock()->emplace("tok_0", "e");
  held.erase("tok_0");
  EXPECT_TRUE(held.lock()->empty());
}

TEST_F(TokenUse, ProbeCredentialHasOneSlotAndExpires) {
  IssuedProbe first = issue_probe_token(runtime);
  EXPECT_EQ(first.secret.size(), 47u);
  EXPECT_EQ(first.digest, sha256_digest_hex(first.secret).digest);
  EXPECT_TRUE(is_probe_token(*runtime, first.digest));
  IssuedProbe second = issue_probe_token(runtime);
  EXPECT_FALSE(is_probe_token(*runtime, first.digest));
  now += kProbeTokenLifetime;
  EXPECT_TRUE(is_probe_token(*runtime, second.digest));  // still valid at its expiry instant
  now += std::chrono::milliseconds(1);
  EXPECT_FALSE(is_probe_token(*runtime, second.digest));
  EXPECT_FALSE(*runtime->probe_token.lock());
}

TEST_F(TokenUse, AStoreLoadedWithoutTokensIsNotRewritten) {
  test::write_all(data / "agent-tokens.json", R"({"version": 1, "tokens": []})");
  auto empty = open().runtime;
  fs::remove(data / "agent-tokens.json");
  persist_agent_tokens_blocking(*empty);
  EXPECT_FALSE(fs::exists(data / "agent-tokens.json"));
}

}  // namespace
}  // namespace qv
