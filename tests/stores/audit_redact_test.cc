/*
 * Checks the masking functions twice over, first as plain text functions and then through a log
 * store. The first five tests run tables of inputs and exact results, with tokens built from one
 * shared character run. The fixture tests open a store in a temporary directory, register secrets
 * on it and look at the masked lines, the recent records and the file. The interface language
 * belongs to no store, so the test that changes it sets English again before it ends.
 */
#include "core/stores/redact.h"

#include <gtest/gtest.h>

#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "core/base/secrets.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv {
namespace {

// Lower case, upper case, digits, hyphen and underscore all occur, so a scanner that stopped
// accepting one of these classes would fail the masked rows below.
const std::string kRun = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";  // 43 token chars
// Both tokens are built from kRun and must stay below it, because these objects are initialized in
// the order they are written.
const std::string kAgent = std::string(kAgentTokenPrefix) + kRun;
const std::string kSession = std::string(kConsoleSessionPrefix) + kRun;

struct Case {
  std::string in;
  std::string out;
};

// A token is the prefix plus exactly 43 token characters, with no token character on either side.
// With "Z" added the run has 44, and nothing is masked, not even the first 43.
TEST(MaskPrefixedTokens, OnlyWholeRunsAreMasked) {
  const Case cases[] = {
      {"auth " + kAgent, "auth [token hidden]"},
      {"\"" + kAgent + "\"", "\"[token hidden]\""},
      {kAgent, "[token hidden]"},
      // Part of a longer word: the character before the prefix is a token char.
      {"x" + kAgent, "x" + kAgent},
      // 42 characters and the end of the text, and 44 characters.
      {kAgent.substr(0, kAgent.size() - 1), kAgent.substr(0, kAgent.size() - 1)},
      {kAgent + "Z", kAgent + "Z"},
      {kAgent + ".", "[token hidden]."},
      // A prefix that is no token is copied and the scan goes on after it.
      {std::string(kAgentTokenPrefix) + kAgent, std::string(kAgentTokenPrefix) + kAgent},
      {"vlk_ and " + kAgent, "vlk_ and [token hidden]"},
      {kAgent + " " + kAgent, "[token hidden] [token hidden]"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_prefixed_tokens(c.in, kAgentTokenPrefix), c.out) << c.in;
}

TEST(RedactSecrets, RulesAndOrder) {
  const Case cases[] = {
      {"session " + kSession + " ok", "session [token hidden] ok"},
      {"bearer " + kAgent, "bearer [token hidden]"},
      // The address rule runs before the loopback rule.
      {"GET http://127.0.0.1:18790/agent/v1 failed", "GET [url] failed"},
      {"see https://example.com/a?b=c), next", "see [url]), next"},
      {"link:https://x.y/z;rest", "link:[url];rest"},
      {"访问https://x.y/路径。然后", "访问[url]。然后"},
      {"a http://x\u3000b", "a [url]\u3000b"},
      {"listening on 127.0.0.1:18790 now", "listening on [local] now"},
      {"localhost:8080 and [::1]:443", "[local] and [local]"},
      {"localhost:abc", "localhost:abc"},
      {"127.0.0.1: no port", "127.0.0.1: no port"},
      {"HTTP://UPPER.CASE", "HTTP://UPPER.CASE"},
      // Paths stay without the flag.
      {"C:\\Users\\me\\file.txt", "C:\\Users\\me\\file.txt"},
  };
  for (const auto& c : cases) {
    // The limit of 1000 is far above every row, so cutting cannot affect these results.
    auto r = redact_secrets(c.in, false, 1000);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_FALSE(r.truncated);
  }
}

TEST(RedactSecrets, CutsToCharacterLimit) {
  auto r = redact_secrets("0123456789a", false, 10);
  // The ellipsis counts towards the limit: 11 characters against 10 leave nine and the ellipsis,
  // while exactly 10 stay whole.
  EXPECT_EQ(r.text, "012345678\u2026");
  EXPECT_TRUE(r.truncated);
  r = redact_secrets("0123456789", false, 10);
  EXPECT_EQ(r.text, "0123456789");
  EXPECT_FALSE(r.truncated);
  // Characters, not bytes.
  r = redact_secrets("日本語のテキスト", false, 4);
  // Eight characters of three bytes each: three are kept and the ellipsis is the fourth. A limit
  // in bytes would split or lose characters here.
  EXPECT_EQ(r.text, "日本語\u2026");
  // The limit applies after masking.
  r = redact_secrets("token " + kAgent, false, 14);
  // Masked, the text has 20 characters, of which 13 and the ellipsis remain. Cutting first would
  // leave seven characters of the token too short to be recognized, and so in plain view.
  EXPECT_EQ(r.text, "token [token \u2026");
}

TEST(MaskPaths, PathStartsAndExtents) {
  const Case cases[] = {
      {"C:\\Program Files\\App\\app.exe failed", "[path] failed"},
      {"open C:/data/x.txt", "open [path]"},
      {"xC:\\dir", "xC:\\dir"},
      {"lib/usr/lib", "lib/usr/lib"},
      {"in /usr/lib now", "in [path] now"},
      {"/home/me/.ssh/id", "[path]"},
      {"(/var/log/x)", "([path])"},
      {"/tmp/file", "/tmp/file"},
      {"\\\\?\\C:\\very\\long", "[path]"},
      {"x\\\\?\\UNC\\srv\\share", "x[path]"},
      // JSON-escaped forms: doubled reverse solidi, and an escaped quote that
      // ends the path keeps its escape.
      {"{\"p\":\"C:\\\\Users\\\\me\"}", "{\"p\":\"[path]\"}"},
      {"\"\\\\\\\\?\\\\C:\\\\x\"", "\"[path]\""},
      {"\"m\":\"open C:\\\\a\\\\b\\\" failed\"", "\"m\":\"open [path]\\\" failed\""},
      {"D:\\a,b", "[path],b"},
      {"E:\\x）。", "[path]）。"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_paths(c.in), c.out) << c.in;
  EXPECT_EQ(redact_secrets("at C:\\Program Files\\x y", true, 100).text, "at [path] y");
}

// With path_like, a separator after the value takes the rest of that path along. With escaped, a
// reverse solidus must be doubled to count as a separator, so "me\x" loses only "me". An empty
// value leaves the text alone.
TEST(RedactText, ValuesAndTheirPaths) {
  struct TextCase {
    std::string in, value;
    bool path_like, escaped;
    std::string out;
  };
  const TextCase cases[] = {
      {"host box1 and box1.", "box1", false, false, "host [redacted] and [redacted]."},
      {"home /home/me/docs/a.txt end", "/home/me", true, false, "home [redacted] end"},
      {"C:\\Users\\me\\x.txt", "C:\\Users\\me", true, false, "[redacted]"},
      {"\"C:\\Users\\me\\\"", "C:\\Users\\me", true, false, "\"[redacted]\\\""},
      {"C:\\\\Users\\\\me\\\\x", "C:\\\\Users\\\\me", true, true, "[redacted]"},
      {"C:\\\\Users\\\\me/x y", "C:\\\\Users\\\\me", true, true, "[redacted] y"},
      {"me\\x", "me", true, true, "[redacted]\\x"},
      {"abc", "", true, false, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in, c.value, c.path_like, c.escaped), c.out) << c.in;
}

class StoreTest : public ::testing::Test {
 protected:
  // Must stay above store, whose initializer uses it. Members are destroyed in reverse, so the
  // store is let go before the directory.
  test::TempDir dir;
  std::shared_ptr<LogStore> store = open_log_store(dir / "server.log", "runtime");
};

TEST_F(StoreTest, MaskLogLineHidesRegisteredSecretsAndBareTokens) {
  register_log_secret(*store, "hunter2");
  EXPECT_EQ(mask_log_line(*store, "pw=hunter2 hunter2"), "pw=[token hidden] [token hidden]");
  // A run without a prefix is masked only if it is the whole line apart from surrounding blanks,
  // which vanish with it.
  EXPECT_EQ(mask_log_line(*store, "  " + kRun + "\t"), "[token hidden]");
  EXPECT_EQ(mask_log_line(*store, kRun + "x"), kRun + "x");
  EXPECT_EQ(mask_log_line(*store, "a " + kSession), "a [token hidden]");
  // Reading history replaces registered secrets only, so the prefixed token stays.
  EXPECT_EQ(read_log_history(*store, "hunter2 " + kAgent), "[token hidden] " + kAgent);
}

TEST_F(StoreTest, ReplacementTextsFollowTheLanguage) {
  register_log_secret(*store, "s3cret");
  set_ui_language(Language::zh_cn);
  const std::string zh = mask_log_line(*store, "s3cret " + kAgent);
  set_ui_language(Language::ko);
  const std::string ko = mask_log_line(*store, kAgent);
  set_ui_language(Language::en);
  // In Chinese the text for a registered secret differs from the one for a recognized token, which
  // shows that each rule did its own part.
  EXPECT_EQ(zh, "[已被隐藏令牌] [已隐藏令牌]");
  EXPECT_EQ(ko, "[토큰 숨김]");
}

TEST_F(StoreTest, RegisterSecretOnceAndRemaskRecent) {
  write_app_log_line(*store, "info", "connect with abc-secret-xyz");
  register_log_secret(*store, "");
  register_log_secret(*store, "abc-secret-xyz");
  register_log_secret(*store, "abc-secret-xyz");
  EXPECT_EQ(store->secrets, std::vector<std::string>{"abc-secret-xyz"});
  {
    // The block gives the mutex back before the next write, which needs it too.
    std::lock_guard lock(store->mutex);
    ASSERT_EQ(store->state.recent.size(), 1u);
    EXPECT_NE(store->state.recent[0].text.find("connect with [token hidden]"), std::string::npos);
  }
  // The file keeps what was written before the registration; later lines
  // are masked on the way in.
  write_app_log_line(*store, "info", "again abc-secret-xyz");
  const std::string file = test::read_all(store->path);
  EXPECT_NE(file.find("connect with abc-secret-xyz"), std::string::npos);
  EXPECT_NE(file.find("again [token hidden]"), std::string::npos);
}

}  // namespace
}  // namespace qv
