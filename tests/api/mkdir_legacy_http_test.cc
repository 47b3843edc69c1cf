// POST /mkdir on both surfaces and the legacy surface's own routes (GET
// "/", GET /api/health, POST /api/rotate-token), over HTTP.
#include <gtest/gtest.h>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/stores/log_store.h"
#include "support/api_fixture.h"

using namespace qv::stores;

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets a fixture of its own, so what one changes in the server (its configuration, the
// legacy switch, the token path) does not reach the next.
class MkdirLegacyHttp : public ::testing::Test {
 protected:
  test::HttpAnswer post(const std::string& route, const std::string& body, const std::string& token) {
    return test::http_request(api.port, "POST", route, test::bearer(token), body);
  }
  // The route picks the token: a path that begins with "/api" gets the legacy one, anything else
  // the agent one. The body passes through dump(), so it is valid JSON by the time it is sent;
  // text that must not parse, or whose length matters, goes through post() instead.
  test::HttpAnswer mkdir(const json& body, const std::string& route = "/agent/v1/mkdir") {
    return post(route, body.dump(), route.starts_with("/api") ? api.legacy_token : api.agent_token);
  }
  test::ApiFixture api;
};

TEST_F(MkdirLegacyHttp, CreatesMissingLevelsAndAcceptsExistingFolders) {
  fs::create_directories(api.files() / "one");
  auto r = mkdir({{"root", "files"}, {"path", "one/two/three"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  EXPECT_TRUE(fs::is_directory(api.files() / "one" / "two" / "three"));
  // Asking again for a folder that now exists succeeds, so a client may repeat the call.
  EXPECT_EQ(mkdir({{"root", "files"}, {"path", "one/two/three"}}).status, 200);
  // back() is the newest audit line, so it has to be read before the legacy request below adds to
  // the log. It records the path as the client sent it, relative to the root.
  const json audit = api.audit_lines().back();
  EXPECT_EQ(audit["endpoint"], "/agent/v1/mkdir");
  EXPECT_EQ(audit["path"], "one/two/three");
  EXPECT_EQ(audit["bytes"], 0);
  EXPECT_EQ(mkdir({{"root", "files"}, {"path", "legacy/dir"}}, "/api/mkdir").status, 200);
  EXPECT_TRUE(fs::is_directory(api.files() / "legacy" / "dir"));
}

TEST_F(MkdirLegacyHttp, RefusalsOfFolderCreation) {
  fs::create_directories(api.files() / "one");
  // An ordinary file in the middle of the path: "one/file" exists but can hold nothing, so
  // "one/file/x" is refused and the disk stays as it was.
  test::write_all(api.files() / "one" / "file", "f");
  auto r = mkdir({{"root", "files"}, {"path", "one/file/x"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"not a directory"})");
  EXPECT_FALSE(fs::exists(api.files() / "one" / "file" / "x"));
  EXPECT_EQ(mkdir({{"root", "files"}, {"path", "../up"}}).status, 400);
  const std::pair<json, std::string> malformed[] = {
      {json::array({"files", "x"}), R"({"error":"request body must be a JSON object"})"},
      {json{{"root", 5}, {"path", "x"}}, R"({"error":"root is required"})"},
  };
  for (const auto& [body, answer] : malformed) {
    auto a = mkdir(body);
    EXPECT_EQ(a.status, 400) << body.dump();
    EXPECT_EQ(a.body, answer);
  }
  // The JSON is 31 characters long and the spaces bring the body to exactly 32768 bytes. Space
  // after a JSON value is still valid, so only the size differs between this body, which is
  // accepted, and the next, one byte longer, which gets 413.
  const std::string at_limit = R"({"root":"files","path":"limit"})" + std::string(32768 - 31, ' ');
  ASSERT_EQ(at_limit.size(), 32768u);
  EXPECT_EQ(post("/agent/v1/mkdir", at_limit, api.agent_token).status, 200);
  EXPECT_EQ(post("/agent/v1/mkdir", at_limit + " ", api.agent_token).status, 413);
  EXPECT_EQ(post("/agent/v1/mkdir", "{", api.agent_token).status, 400);

  // A read-only configuration kept for the legacy surface.
  BridgeConfig config = api.state->config();
  // config is a copy; the server sees the change only once set_config() hands it back.
  config.read_only = true;
  api.state->set_config(config);
  api.runtime->state.write()->preserve_legacy_read_only = true;
  auto ro = mkdir({{"root", "files"}, {"path", "ro"}}, "/api/mkdir");
  EXPECT_EQ(ro.status, 403);
  EXPECT_EQ(ro.body, R"x({"error":"read-only mode (set read_only=false in config.json)"})x");
  EXPECT_FALSE(fs::exists(api.files() / "ro"));
}

TEST_F(MkdirLegacyHttp, RootStatusPageIsPublicNeverCachedAndRateLimited) {
  auto r = test::http_request(api.port, "GET", "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  EXPECT_EQ(api.state->stats.total.load(), 1u);
  // The sum is zero only if both counters are: a visit without a token is neither a login nor a
  // failed one, though it adds to the total above.
  EXPECT_EQ(api.state->stats.authed.load() + api.state->stats.auth_failures.load(), 0u);
  // Every visit counts against the client; fill its window.
  for (int i = 1; i < 1000; ++i) api::track_auth_failure(*api.state, "127.0.0.1");
  auto limited = test::http_request(api.port, "GET", "/");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, R"({"error":"rate limit exceeded"})");
  EXPECT_EQ(limited.header("cache-control"), "no-store");
}

TEST_F(MkdirLegacyHttp, LegacyHealthCompactAndFull) {
  auto get = [&](const std::string& target) { return api.get(target, api.legacy_token); };
  EXPECT_EQ(get("/api/health?compact=1").body, R"({"ok":true,"version":"0.3"})");
  EXPECT_EQ(get("/api/health?x=1&compact=1").body, R"({"ok":true,"version":"0.3"})");
  // Only the exact value 1 asks for the short form. "1x" is no error: it gets the same full answer
  // as no parameter at all.
  EXPECT_EQ(get("/api/health?compact=1x").body, R"({"ok":true,"read_only":false,"roots":["files"],"version":"0.3"})");
  EXPECT_EQ(get("/api/health").body, R"({"ok":true,"read_only":false,"roots":["files"],"version":"0.3"})");
  EXPECT_EQ(api.get("/api/health", api.agent_token).status, 401);
  // The switch works on a running server: the next request, with a token that was good a moment
  // ago, gets 404 as if the route did not exist.
  api.state->legacy_api_enabled = false;
  auto off = get("/api/health?compact=1");
  EXPECT_EQ(off.status, 404);
  EXPECT_EQ(off.body, R"({"error":"not found"})");
  EXPECT_EQ(test::http_request(api.port, "GET", "/").status, 200);  // the page answers anyway
}

TEST_F(MkdirLegacyHttp, TokenRotationWritesTheFileAndRetiresTheOldToken) {
  const std::string old = api.legacy_token;
  api.state->token_path = api.home() / "token";
  EXPECT_EQ(post("/api/rotate-token", "", api.agent_token).status, 401);
  // One byte over the body limit. The refusal must come before any rotation, because the next
  // request still relies on the old token.
  EXPECT_EQ(post("/api/rotate-token", std::string(32769, ' '), old).status, 413);
  auto r = post("/api/rotate-token", "", old);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true})");
  // The text of the file is used below as the bearer token just as it is, so the file must hold
  // the token and nothing else, not even a line end.
  const std::string fresh = test::read_all(api.state->token_path);
  EXPECT_EQ(fresh.size(), 43u);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(api.get("/api/health?compact=1", old).status, 401);
  EXPECT_EQ(api.get("/api/health?compact=1", fresh).status, 200);
  {
    // The running server shares this list, so it is read under its mutex; the block releases the
    // lock before the next request is sent.
    std::shared_lock lock(api.state->audit_log->secrets_mutex);
    const auto& secrets = api.state->audit_log->secrets;
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), fresh), secrets.end());
  }
  // The second of two rotations with the same token fails.
  EXPECT_EQ(post("/api/rotate-token", "{}", old).status, 401);

  // A token file that cannot be written keeps the token in force.
  test::write_all(api.home() / "blocker", "x");
  // "blocker" is an ordinary file, so no file can be created below it and the save fails whatever
  // rights the test runs with.
  api.state->token_path = api.home() / "blocker" / "token";
  auto failed = post("/api/rotate-token", "", fresh);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Saving the token failed; the original token is still valid"})");
  // The new token takes effect only once it is on disk. Were it swapped in first, a failed save
  // would leave the client with a token that no longer works.
  EXPECT_EQ(api.get("/api/health?compact=1", fresh).status, 200);
}

}  // namespace
}  // namespace qv
