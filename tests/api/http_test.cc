// The agent API over HTTP against the server fixture: real files, real
// tokens, every answer's status, text and headers.
#include <gtest/gtest.h>

#include "core/files/canonical.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/access/access_runtime.h"
#include "core/access/protected_paths.h"
#include "core/api/api_state.h"
#include "core/api/read_file.h"
#include "core/base/digest.h"
#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/http/file_send.h"
#include "core/stores/agent_token_store.h"
#include "support/api_fixture.h"
#include "stores/grouped_appends.h"

using namespace qv::access;

using namespace qv::stores;

using namespace qv::files;

namespace qv::api {
namespace {

using nlohmann::json;
using test::ApiFixture;
using test::HttpAnswer;

json body_of(const HttpAnswer& a) { return json::parse(a.body, nullptr, false); }

void expect_agent_json(const HttpAnswer& a) {
  EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.header("cache-control"), "no-store");
}

class ApiHttpTest : public ::testing::Test {
 protected:
  ApiFixture api;
};

TEST_F(ApiHttpTest, ReadsWholeRangedAndRaw) {
  test::write_all(api.files() / "notes.txt", "hello world");
  auto whole = api.get("/agent/v1/read?root=files&path=notes.txt", api.agent_token);
  EXPECT_EQ(whole.status, 200);
  expect_agent_json(whole);
  auto j = body_of(whole);
  EXPECT_EQ(j["content"], "hello world");
  EXPECT_EQ(j["encoding"], "text");
  EXPECT_TRUE(j["edit_version"].get<std::string>().starts_with("sha256-"));
  EXPECT_EQ(whole.body.find("etag"), std::string::npos);

  auto range = api.get("/agent/v1/read?root=files&path=notes.txt&offset=6&limit=3", api.agent_token);
  auto r = body_of(range);
  EXPECT_EQ(r["content"], base64_encode(as_bytes("wor")));
  EXPECT_EQ(r["next_offset"], 9);
  EXPECT_EQ(r["has_more"], true);

  auto raw = api.get("/agent/v1/read?root=files&path=notes.txt&raw=1", api.agent_token);
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, "hello world");
  EXPECT_EQ(raw.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(raw.header("cache-control"), "no-store");
  EXPECT_EQ(raw.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(raw.header("etag"), "\"" + r["etag"].get<std::string>() + "\"");
  EXPECT_EQ(raw.header("x-file-total-size"), "11");
  EXPECT_EQ(raw.header("x-file-offset"), "0");
  EXPECT_EQ(raw.header("x-file-bytes-read"), "11");
  EXPECT_EQ(raw.header("x-file-next-offset"), "11");
  EXPECT_EQ(raw.header("x-file-has-more"), "false");

  // The legacy surface with the legacy token: whole reads only, no cache header.
  auto legacy = api.get("/api/read?root=files&path=notes.txt&offset=3", api.legacy_token);
  EXPECT_EQ(legacy.status, 200);
  EXPECT_EQ(legacy.body, R"({"content":"hello world","encoding":"text"})");
  EXPECT_EQ(legacy.header("cache-control"), std::nullopt);
}

// Numbers in a row: no stretch of the text repeats at another offset, so
// a byte sent from the wrong place shows.
std::string counted_text(std::size_t at_least) {
  std::string text;
  for (std::size_t i = 0; text.size() < at_least; ++i) text += std::to_string(i) + ",";
  return text;
}

// A raw read longer than one piece is streamed from the file, through the
// kernel in several parts where it can: every byte arrives in order, whole
// or ranged, and the headers promise what is sent.
TEST_F(ApiHttpTest, LongRawReadsArriveWholeAndInOrder) {
  const std::string content = counted_text(3 * http::kFileSendPart + 123);
  test::write_all(api.files() / "long.txt", content);
  struct Case {
    std::string query;
    std::size_t offset, length;
  };
  const std::size_t n = content.size();
  const std::size_t part = http::kFileSendPart;
  const Case cases[] = {
      {"", 0, n},
      {"&offset=5", 5, std::min<std::size_t>(n - 5, 2'097'152)},
      {"&offset=100&limit=" + std::to_string(2 * kRawPieceBytes + 1), 100, 2 * kRawPieceBytes + 1},
      {"&offset=" + std::to_string(n - kRawPieceBytes - 1), n - kRawPieceBytes - 1, kRawPieceBytes + 1},
      {"&offset=" + std::to_string(part - 7) + "&limit=" + std::to_string(2 * part + 3), part - 7, 2 * part + 3},
  };
  for (const auto& c : cases) {
    auto raw = api.get("/agent/v1/read?root=files&path=long.txt&raw=1" + c.query, api.agent_token);
    ASSERT_EQ(raw.status, 200) << c.query;
    EXPECT_EQ(raw.header("content-length"), std::to_string(c.length)) << c.query;
    EXPECT_EQ(raw.body.size(), c.length) << c.query;
    EXPECT_EQ(sha256_digest_hex(raw.body).hex, sha256_digest_hex(std::string_view(content).substr(c.offset, c.length)).hex)
        << c.query;
    EXPECT_EQ(raw.header("x-file-bytes-read"), std::to_string(c.length)) << c.query;
    EXPECT_EQ(raw.header("x-file-next-offset"), std::to_string(c.offset + c.length)) << c.query;
    EXPECT_EQ(raw.header("x-file-has-more"), c.offset + c.length < n ? "true" : "false") << c.query;
  }
}

// A file that changes while its long raw answer is sent ends the answer
// short (the connection closes before the Content-Length), whichever way
// it changes: no answer arrives whole with bytes of two versions.
TEST_F(ApiHttpTest, ALongRawAnswerEndsShortWhenItsFileChangesDuringTheSend) {
  const std::string content = counted_text(16 * http::kFileSendPart);
  const std::size_t n = content.size();
  const auto path = api.files() / "big.txt";
  enum class Change { grows, shrinks, rewritten };
  for (Change change : {Change::grows, Change::shrinks, Change::rewritten}) {
    SCOPED_TRACE(static_cast<int>(change));
    test::write_all(path, content);
    // A small receive buffer keeps the server within a few parts of what
    // was read, far from the end.
    test::HttpConnection c(api.port, 64 * 1024);
    c.send_raw("GET /agent/v1/read?root=files&path=big.txt&raw=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
               std::to_string(api.port) + "\r\nAuthorization: Bearer " + api.agent_token + "\r\n\r\n");
    std::string got = c.read_at_least(http::kFileSendPart);
    const std::size_t head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    ASSERT_NE(ascii_lower(got.substr(0, head_end)).find("content-length: " + std::to_string(n)), std::string::npos)
        << got.substr(0, head_end);
    const std::size_t body_at = head_end + 4;
    EXPECT_EQ(got.compare(body_at, std::string::npos, content, 0, got.size() - body_at), 0);
    switch (change) {
      case Change::grows:
        std::ofstream(path, std::ios::binary | std::ios::app) << "more";
        break;
      case Change::shrinks:
        std::filesystem::resize_file(path, n / 2);
        break;
      case Change::rewritten:
        test::write_all(path, std::string(n - 1, 'r'));
        break;
    }
    got += c.read_until_close();
    EXPECT_LT(got.size() - body_at, n) << "the answer went on after its file changed";
  }
}

TEST_F(ApiHttpTest, ListsAFolder) {
  std::filesystem::create_directory(api.files() / "sub");
  test::write_all(api.files() / "B.txt", "bb");
  test::write_all(api.files() / "a.txt", "");
  test::write_all(api.files() / "sub" / "inner", "");
  auto a = api.get("/agent/v1/list?root=files", api.agent_token);
  EXPECT_EQ(a.status, 200);
  expect_agent_json(a);
  auto j = body_of(a);
  ASSERT_EQ(j["entries"].size(), 3u);
  EXPECT_EQ(j["entries"][0]["name"], "sub");
  EXPECT_EQ(j["entries"][0]["type"], "dir");
  EXPECT_EQ(j["entries"][1]["name"], "a.txt");
  EXPECT_EQ(j["entries"][2]["name"], "B.txt");
  EXPECT_EQ(j["entries"][2]["size"], 2);
  EXPECT_EQ(j["truncated"], false);
  auto sub = body_of(api.get("/agent/v1/list?root=files&path=sub", api.agent_token));
  EXPECT_EQ(sub["entries"][0]["name"], "inner");
  EXPECT_EQ(api.get("/api/list?root=files", api.legacy_token).status, 200);
}

// Protected folders never show in a listing, ignoring case, whether they
// sit right in the listed folder or deeper; a listing of one is refused.
TEST_F(ApiHttpTest, ListingsHideProtectedEntries) {
  auto canonical = canonical_path(api.files());
  ASSERT_TRUE(canonical) << canonical.error();
  const std::filesystem::path files = *canonical;
  std::filesystem::create_directories(files / "secret");
  std::filesystem::create_directories(files / "sub");
  test::write_all(files / "sub" / "keys", "k");
  test::write_all(files / "sub" / "ok", "");
  test::write_all(files / "a.txt", "");
  api.runtime->read_protected = {files / "SECRET", files / "sub" / "keys"};
  auto names = [&](const std::string& path) {
    std::vector<std::string> out;
    auto answer = api.get("/agent/v1/list?root=files&path=" + path, api.agent_token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto listing = body_of(answer);
    for (const auto& e : listing["entries"]) out.push_back(e["name"]);
    return out;
  };
  EXPECT_EQ(names(""), (std::vector<std::string>{"sub", "a.txt"}));
  EXPECT_EQ(names("sub"), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(api.get("/agent/v1/list?root=files&path=secret", api.agent_token).status, 403);
}

// The host's production read list, made for a home folder inside the
// root: every secret it is meant to cover is refused to a read, while its
// unlisted neighbours stay readable.
TEST_F(ApiHttpTest, ReadProtectedSecretsAreRefused) {
  auto canonical = canonical_path(api.files());
  ASSERT_TRUE(canonical) << canonical.error();
  const std::filesystem::path home = strip_verbatim_prefix(*canonical);
  const bool windows = kHostPathStyle == PathStyle::windows;
  ProtectedPathInputs in;
  in.data_dir = path_text(home / ".velk-bridge");
  in.profile = path_text(home);
  in.roaming_app_data = path_text(windows ? home / "AppData" / "Roaming" : home / ".config");
  in.local_app_data = path_text(windows ? home / "AppData" / "Local" : home / ".local" / "share");
  const std::vector<std::string> linux_secrets = {
      ".Xauthority", ".bash_history", ".zsh_history", ".my.cnf", ".s3cfg", ".m2/settings.xml",
      ".gradle/gradle.properties", ".terraform.d/credentials.tfrc.json",
      ".config/Code/User/globalStorage/state.vscdb", ".config/Code - Insiders/User/globalStorage/state.vscdb",
      ".config/VSCodium/User/globalStorage/state.vscdb", ".config/Cursor/User/globalStorage/state.vscdb",
      ".thunderbird/p.default/logins.json", "snap/firefox/common/.mozilla/firefox/p/key4.db",
      "snap/chromium/common/chromium/Default/Login Data", ".var/app/org.mozilla.firefox/.mozilla/firefox/p/key4.db",
      ".var/app/org.chromium.Chromium/config/chromium/Default/Cookies",
      ".var/app/com.google.Chrome/config/google-chrome/Default/Cookies", ".local/share/kwalletd/kdewallet.kwl",
      ".local/share/keyrings/login.keyring", ".config/op/config", ".config/hub", ".config/gh/hosts.yml", ".netrc",
      ".git-credentials", ".docker/config.json", ".kube/config", ".ssh/id_rsa", ".aws/credentials"};
  const std::vector<std::string> windows_secrets = {
      ".bash_history", ".zsh_history", ".m2/settings.xml", ".gradle/gradle.properties", "_netrc", ".netrc",
      ".git-credentials", ".docker/config.json", ".kube/config", ".ssh/id_rsa", ".aws/credentials",
      "AppData/Roaming/Code/User/globalStorage/state.vscdb", "AppData/Roaming/Thunderbird/Profiles/p/logins.json",
      "AppData/Roaming/GitHub CLI/hosts.yml", "AppData/Roaming/terraform.d/credentials.tfrc.json",
      "AppData/Roaming/s3cmd.ini", "AppData/Local/Google/Chrome/User Data/Default/Cookies"};
  const std::vector<std::string> readable = {
      "notes.txt", windows ? "AppData/Roaming/Code/User/settings.json" : ".config/Code/User/settings.json",
      ".m2/repository/a.pom", ".var/app/org.gnome.Maps/data.txt"};
  api.runtime->read_protected = production_protected_lists(in).read;
  auto place = [&](const std::string& rel, const std::string& content) {
    std::filesystem::path p = home;
    for (std::size_t at = 0, end; at < rel.size(); at = end + 1) {
      end = std::min(rel.find('/', at), rel.size());
      p /= path_from_text(rel.substr(at, end - at));
    }
    std::filesystem::create_directories(p.parent_path());
    test::write_all(p, content);
  };
  auto read = [&](const std::string& rel) {
    std::string query;
    for (char c : rel) query += c == ' ' ? std::string("%20") : std::string(1, c);
    return api.get("/agent/v1/read?root=files&path=" + query, api.agent_token);
  };
  for (const std::string& rel : windows ? windows_secrets : linux_secrets) {
    place(rel, "secret");
    auto a = read(rel);
    EXPECT_EQ(a.status, 403) << rel;
    EXPECT_EQ(a.body.find("secret"), std::string::npos) << rel;
  }
  for (const std::string& rel : readable) {
    place(rel, "open");
    EXPECT_EQ(read(rel).status, 200) << rel;
  }
}

TEST_F(ApiHttpTest, EveryRefusalWithItsStatusAndText) {
  test::write_all(api.files() / "f.txt", "abc");
  std::filesystem::create_directory(api.files() / "dir");
  const std::string t = api.agent_token;
  struct Case {
    std::string target;
    test::Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {"/agent/v1/read?root=files&path=f.txt", {}, 401, R"({"error":"unauthorized"})"},
      {"/agent/v1/read?root=files&path=f.txt", {{"Authorization", "bearer " + t}}, 401, R"({"error":"unauthorized"})"},
      {"/agent/v1/read?root=files&path=f.txt", {{"Authorization", "Bearer"}}, 401, R"({"error":"unauthorized"})"},
      {"/agent/v1/read?root=files&path=f.txt", {{"Authorization", "Bearer    "}}, 401, R"({"error":"unauthorized"})"},
      {"/agent/v1/read?root=files&path=f.txt", {{"Authorization", "Bearer " + api.disabled_token}}, 401, R"({"error":"unauthorized"})"},
      {"/agent/v1/read?root=files&path=f.txt", {{"Authorization", "Bearer " + api.legacy_token}}, 401, R"({"error":"unauthorized"})"},
      {"/api/read?root=files&path=f.txt", {{"Authorization", "Bearer " + t}}, 401, R"({"error":"unauthorized"})"},
      {"/agent/v1/read?root=nope&path=f.txt", {{"Authorization", "Bearer " + t}}, 403,
       R"({"error":"file access denied","message":"unknown root; GET /agent/v1/roots lists the roots of this token"})"},
      {"/agent/v1/read?root=files&path=../x", {{"Authorization", "Bearer " + t}}, 400, R"({"error":"path escapes root"})"},
      {"/agent/v1/read?root=files&path=/etc/passwd", {{"Authorization", "Bearer " + t}}, 400, R"({"error":"path must be relative"})"},
      {"/agent/v1/read?root=files&path=missing", {{"Authorization", "Bearer " + t}}, 404, R"({"error":"not a file"})"},
      {"/agent/v1/read?root=files&path=dir", {{"Authorization", "Bearer " + t}}, 404, R"({"error":"not a file"})"},
      {"/agent/v1/read?root=files", {{"Authorization", "Bearer " + t}}, 404, R"({"error":"not a file"})"},
      {"/agent/v1/list?root=files&path=f.txt", {{"Authorization", "Bearer " + t}}, 404, R"({"error":"not a directory"})"},
      {"/agent/v1/list?root=files&path=nothing", {{"Authorization", "Bearer " + t}}, 404, R"({"error":"not a directory"})"},
      {"/agent/v1/read?root=files&path=f.txt&limit=0", {{"Authorization", "Bearer " + t}}, 400, R"({"error":"limit must be a positive integer"})"},
      {"/agent/v1/read?root=files&path=f.txt&offset=-1", {{"Authorization", "Bearer " + t}}, 400, R"({"error":"offset must be a non-negative integer"})"},
      {"/agent/v1/read?root=files&path=f.txt&raw=yes", {{"Authorization", "Bearer " + t}}, 400, R"({"error":"raw must be 1, true, 0, or false"})"},
      {"/agent/v1/read?root=files&path=f.txt&offset=4", {{"Authorization", "Bearer " + t}}, 416, R"({"error":"offset exceeds file size","offset":4,"total_size":3})"},
      {"/agent/v1/write", {}, 401, R"({"error":"unauthorized"})"},
      {"/agent/v1/write", {{"Authorization", "Bearer " + t}}, 405, R"({"allow":"POST","error":"method not allowed"})"},
      {"/agent/v1/nothing/here", {{"Authorization", "Bearer " + t}}, 404, R"({"error":"not found"})"},
      {"/nothing", {{"Authorization", "Bearer " + api.legacy_token}}, 404, R"({"error":"not found"})"},
  };
  for (const auto& c : cases) {
    auto a = api.get(c.target, std::nullopt, c.headers);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8") << c.target;
    bool agent = c.target.starts_with("/agent/v1");
    EXPECT_EQ(a.header("cache-control").has_value(), agent) << c.target;
  }
  // Spaces around the secret are not part of it.
  EXPECT_EQ(api.get("/agent/v1/read?root=files&path=f.txt", std::nullopt, {{"Authorization", "Bearer   " + t + "  "}}).status,
            200);
  auto stale = api.get("/agent/v1/read?root=files&path=f.txt&if_match=3-1", t);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(body_of(stale)["error"], "file changed; retry");
  EXPECT_EQ(body_of(stale)["total_size"], 3);

  auto post_read = test::http_request(api.port, "POST", "/agent/v1/read", test::bearer(t), "{}");
  EXPECT_EQ(post_read.status, 405);
  EXPECT_EQ(post_read.header("allow"), "GET");
  EXPECT_EQ(post_read.header("cache-control"), "no-store");
  auto console = api.get("/approval/nowhere");
  EXPECT_EQ(console.status, 404);
  EXPECT_EQ(console.body, R"({"error":"not found"})");
  EXPECT_EQ(console.header("x-frame-options"), "DENY");
}

TEST(ApiHttpLegacyOff, LegacySurfaceAnswersNotFound) {
  ApiFixture api(ApiFixture::Options{.legacy_api_enabled = false});
  test::write_all(api.files() / "f.txt", "abc");
  for (const std::string& tok : {api.legacy_token, api.agent_token}) {
    auto a = api.get("/api/read?root=files&path=f.txt", tok);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, R"({"error":"not found"})");
  }
  EXPECT_EQ(api.get("/agent/v1/read?root=files&path=f.txt", api.agent_token).status, 200);
}

TEST(ApiHttpNoRuntime, NeitherSurfaceReachesAFileWithoutTheAccessRuntime) {
  ApiFixture api(ApiFixture::Options{.attach_access_runtime = false});
  test::write_all(api.files() / "f.txt", "abc");
  struct Case {
    const char* method;
    std::string target;
    const std::string& token;
    std::optional<std::string> body;
    int status;
  };
  const Case cases[] = {
      {"GET", "/agent/v1/read?root=files&path=f.txt", api.agent_token, std::nullopt, 401},
      {"GET", "/api/read?root=files&path=f.txt", api.legacy_token, std::nullopt, 403},
      {"GET", "/api/list?root=files", api.legacy_token, std::nullopt, 403},
      {"POST", "/api/write", api.legacy_token, R"({"root":"files","path":"new.txt","content":"x"})", 403},
  };
  for (const Case& c : cases) {
    auto a = test::http_request(api.port, c.method, c.target, test::bearer(c.token), c.body);
    EXPECT_EQ(a.status, c.status) << c.target << ": " << a.body;
  }
  EXPECT_FALSE(std::filesystem::exists(api.files() / "new.txt"));
}

TEST(ApiHttpNoExec, EveryExecRouteAnswersTheOneDisabledBody) {
  ApiFixture api;
  const std::pair<const char*, const char*> routes[] = {
      {"POST", "/agent/v1/exec"}, {"GET", "/agent/v1/exec/job-1"}, {"POST", "/agent/v1/exec/job-1/cancel"}};
  for (const auto& [method, target] : routes) {
    std::optional<std::string> body;
    if (std::string_view(method) == "POST") body = R"({"root":"files","program":"git"})";
    if (std::string_view(target).ends_with("cancel")) body = "{}";
    auto a = test::http_request(api.port, method, target, test::bearer(api.agent_token), body);
    EXPECT_EQ(a.status, 403) << target;
    EXPECT_EQ(a.body, R"({"error":"exec_disabled","message":"command execution is disabled"})") << target;
  }
}

TEST_F(ApiHttpTest, FailuresTurnInto429AfterAThousand) {
  test::write_all(api.files() / "f.txt", "abc");
  test::HttpConnection c(api.port);
  for (int i = 0; i < 1000; ++i) {
    auto a = c.request("GET", "/agent/v1/health", test::bearer("wrong"));
    ASSERT_EQ(a.status, 401) << i;
  }
  auto limited = c.request("GET", "/agent/v1/read?root=files&path=f.txt", test::bearer("wrong"));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, R"({"error":"rate limit exceeded"})");
  EXPECT_EQ(c.request("GET", "/agent/v1/read?root=files&path=f.txt", test::bearer(api.agent_token)).status, 200)
      << "a valid credential is never refused by the tracker";
}

// Each route's traits decide the file statistics and the byte counters;
// a legacy file route counts as one only while the legacy API is on.
TEST_F(ApiHttpTest, RoutesFeedTheFileStatisticsAndByteCountersTheyDeclare) {
  test::write_all(api.files() / "four", std::string(4, 'x'));
  struct Case {
    const char* method;
    const char* target;
    std::optional<std::string> body;
    bool legacy_on;
    std::uint64_t file_requests, read_bytes, written_bytes;
  };
  const std::string write = R"({"root":"files","path":"w.txt","content":"hello"})";
  const Case cases[] = {
      {"GET", "/agent/v1/read?root=files&path=four", {}, true, 1, 4, 0},
      {"POST", "/agent/v1/write", write, true, 1, 0, 5},
      {"GET", "/agent/v1/list?root=files&path=", {}, true, 1, 0, 0},
      {"GET", "/agent/v1/health", {}, true, 0, 0, 0},
      {"GET", "/agent/v1/roots", {}, true, 0, 0, 0},
      {"GET", "/agent/v1/no-such-route", {}, true, 0, 0, 0},
      {"GET", "/api/read?root=files&path=four", {}, true, 1, 4, 0},
      {"GET", "/api/read?root=files&path=four", {}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    api.state->legacy_api_enabled.store(c.legacy_on);
    const bool legacy = std::string_view(c.target).starts_with("/api/");
    const std::uint64_t files0 = api.state->file_stats.completed, read0 = api.state->stats.read_bytes,
                        written0 = api.state->stats.written_bytes;
    test::http_request(api.port, c.method, c.target, test::bearer(legacy ? api.legacy_token : api.agent_token), c.body);
    EXPECT_EQ(api.state->file_stats.completed - files0, c.file_requests) << c.target;
    EXPECT_EQ(api.state->stats.read_bytes - read0, c.read_bytes) << c.target;
    EXPECT_EQ(api.state->stats.written_bytes - written0, c.written_bytes) << c.target;
  }
}

TEST_F(ApiHttpTest, StatisticsAndAuditEntries) {
  test::write_all(api.files() / "four", std::string(4096, 'x'));
  EXPECT_EQ(api.get("/agent/v1/read?root=files&path=four", api.agent_token).status, 200);
  EXPECT_EQ(api.get("/agent/v1/read?root=files&path=four").status, 401);
  EXPECT_EQ(api.state->stats.read_bytes, 4096u);
  EXPECT_EQ(api.state->file_stats.read_bytes, 4096u);
  EXPECT_EQ(api.state->stats.completed, 2u);
  EXPECT_EQ(api.state->stats.errors, 1u);
  EXPECT_EQ(api.state->stats.authed, 1u);
  EXPECT_EQ(api.state->stats.auth_failures, 1u);
  auto lines = api.audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["endpoint"], "/agent/v1/read");
  EXPECT_EQ(lines[0]["code"], 200);
  EXPECT_EQ(lines[0]["bytes"], 4096);
  EXPECT_EQ(lines[0]["root"], "files");
  EXPECT_EQ(lines[0]["path"], "four");
  EXPECT_EQ(lines[0]["token_id"], "tok-agent");
  EXPECT_EQ(lines[0]["method"], "GET");
  EXPECT_EQ(lines[0]["client"], "127.0.0.1");
  EXPECT_EQ(lines[1]["code"], 401);
  EXPECT_EQ(lines[1]["error"], "unauthorized");
  EXPECT_EQ(lines[1]["authed"], false);
  // The first use of the token saved the store with its last-used time.
  auto store = test::read_all(api.home() / "agent-tokens.json");
  EXPECT_NE(store.find("\"last_used_at\""), std::string::npos);
}

TEST_F(ApiHttpTest, LastUsedTimesReachTheStoreAtMostOnceAMinute) {
  auto now = std::make_shared<MonotonicClock::time_point>(std::chrono::hours(1));
  api.runtime->monotonic_now = [now] { return *now; };
  auto stored = [&](std::string_view id) {
    auto tokens = load_agent_token_store(api.home() / "agent-tokens.json");
    if (!tokens) return std::string("unreadable");
    for (const auto& t : *tokens)
      if (t.id == id) return t.last_used_at.value_or("");
    return std::string("missing");
  };
  ASSERT_EQ(api.get("/agent/v1/health", api.agent_token).status, 200);
  EXPECT_NE(stored("tok-agent"), "");
  // A second token's first use ten seconds later is kept in memory only.
  api.runtime->state.write()->tokens[1].enabled = true;
  *now += std::chrono::seconds(10);
  ASSERT_EQ(api.get("/agent/v1/health", api.disabled_token).status, 200);
  EXPECT_TRUE(api.runtime->state.read()->tokens[1].last_used_at);
  EXPECT_EQ(stored("tok-off"), "");
  *now += std::chrono::seconds(50);
  ASSERT_EQ(api.get("/agent/v1/health", api.agent_token).status, 200);
  EXPECT_NE(stored("tok-off"), "");
}

TEST_F(ApiHttpTest, HealthWithTokenOrProbeAndAuditedOnce) {
  EXPECT_EQ(api.get("/agent/v1/health").status, 401);
  auto ok = api.get("/agent/v1/health", api.agent_token);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true,"version":"1"})");
  auto probe = issue_probe_token(api.runtime);
  EXPECT_EQ(api.get("/agent/v1/health", probe.secret).status, 200);
  EXPECT_EQ(api.get("/agent/v1/health", probe.secret).status, 200) << "the probe stays valid until it expires";
  EXPECT_EQ(api.get("/agent/v1/health", api.agent_token).status, 200);
  auto lines = api.audit_lines();
  // 401, the token's first 200, the probe's first 200; repeats are skipped.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["token_id"], "tok-agent");
  EXPECT_EQ(lines[2].contains("token_id"), false);
}

// A busy server keeps the service's own health probe waiting for a permit
// while its credential runs out, is withdrawn or replaced by the next
// probe: the request arrived with a valid credential and is still the
// probe, never a 401 counted against the loopback address.
TEST_F(ApiHttpTest, AProbeThatWaitsPastItsCredentialIsStillAnswered) {
  auto now = std::make_shared<MonotonicClock::time_point>(std::chrono::hours(1));
  api.runtime->monotonic_now = [now] { return *now; };
  auto& pool = *api.state->file_service_semaphore;
  const struct {
    const char* what;
    std::function<void()> meanwhile;
  } cases[] = {
      {"it expires", [&] { *now += kProbeTokenLifetime + std::chrono::seconds(1); }},
      {"it is withdrawn", [&] { api.runtime->probe_token.lock()->reset(); }},
      {"a newer probe replaces it", [&] { (void)issue_probe_token(api.runtime); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<async::Permit> held;
    for (std::size_t i = 0; i < kApiPermitsPerPool; ++i) held.push_back(std::move(*pool.try_acquire()));
    const IssuedProbe probe = issue_probe_token(api.runtime);
    auto late = std::async(std::launch::async, [&] { return api.get("/agent/v1/health", probe.secret); });
    while (pool.waiting() != 1) std::this_thread::yield();
    c.meanwhile();
    held.clear();
    const HttpAnswer answer = late.get();
    EXPECT_EQ(answer.status, 200) << answer.body;
    // Arriving after that, the same credential is no probe.
    EXPECT_EQ(api.get("/agent/v1/health", probe.secret).status, 401);
  }
}

TEST_F(ApiHttpTest, FileReadsWaitForAPermitWhileOtherJobsGoOn) {
  test::write_all(api.files() / "f.txt", "abc");
  std::vector<async::Permit> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::move(*api.state->file_operation_semaphore->try_acquire()));
  auto read = std::async(std::launch::async,
                         [&] { return api.get("/agent/v1/read?root=files&path=f.txt", api.agent_token); });
  while (api.state->file_operation_semaphore->waiting() != 1) std::this_thread::yield();
  EXPECT_EQ(api.get("/agent/v1/health", api.agent_token).status, 200) << "health uses the other pool";
  held.clear();
  EXPECT_EQ(read.get().status, 200);
}

// A read gives its permit back once its audit line is queued; its answer
// still leaves only after the line is in the file.
TEST_F(ApiHttpTest, ReadAnswersWaitForTheirAuditLineButNotWithTheirPermit) {
  test::write_all(api.files() / "f.txt", "abc");
  LogStore& audit = *api.state->audit_log;
  std::future<HttpAnswer> read;
  std::thread committer;
  {
    std::unique_lock hold(audit.mutex);
    // Another writer holds the committer role and waits for the store.
    committer = std::thread([&] { append_log_line(audit, "{}"); });
    test::wait_for_queued(audit, 1);
    read = std::async(std::launch::async,
                      [&] { return api.get("/agent/v1/read?root=files&path=f.txt", api.agent_token); });
    test::wait_for_queued(audit, 2);
    while (api.state->file_operation_semaphore->available() != 4) std::this_thread::yield();
    EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    auto held = api.state->file_operation_semaphore->try_acquire();
    EXPECT_TRUE(held) << "the permit is free while the answer waits";
  }
  auto answer = read.get();
  committer.join();
  EXPECT_EQ(answer.status, 200);
  auto lines = api.audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["endpoint"], "/agent/v1/read");
  EXPECT_EQ(lines[1]["path"], "f.txt");
}

// A read waiting for the last free permit is run by the read that holds it,
// once that one's own body is done: each gets its own file's answer and
// audit line, in the order of their file work.
TEST_F(ApiHttpTest, AWaitingReadRunByTheHolderOfThePermitGetsItsOwnAnswer) {
  test::write_all(api.files() / "a.txt", "first file");
  test::write_all(api.files() / "b.txt", "second");
  auto& sem = *api.state->file_operation_semaphore;
  std::vector<async::Permit> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::move(*sem.try_acquire()));
  std::future<HttpAnswer> a, b;
  {
    // The first read holds the last permit and waits for the request gate
    // inside its body; the second one queues for the permit meanwhile.
    std::unique_lock gate(api.runtime->request_gate);
    a = std::async(std::launch::async,
                   [&] { return api.get("/agent/v1/read?root=files&path=a.txt&raw=1", api.agent_token); });
    while (sem.available() != 0) std::this_thread::yield();
    b = std::async(std::launch::async,
                   [&] { return api.get("/agent/v1/read?root=files&path=b.txt&raw=1", api.agent_token); });
    while (sem.waiting() != 1) std::this_thread::yield();
  }
  auto first = a.get(), second = b.get();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "first file");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "second");
  EXPECT_EQ(sem.available(), 1u) << "the holder gave its permit back";
  auto lines = api.audit_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["path"], "a.txt");
  EXPECT_EQ(lines[1]["path"], "b.txt");
}

TEST_F(ApiHttpTest, ClosedPoolAnswers500WithoutRecording) {
  api.state->file_operation_semaphore->close();
  // The agent read runs on an io thread, the legacy one on the blocking pool.
  for (const auto& [target, token] : {std::pair{"/agent/v1/read?root=files&path=f.txt", api.agent_token},
                                      std::pair{"/api/read?root=files&path=f.txt", api.legacy_token}}) {
    SCOPED_TRACE(target);
    auto a = api.get(target, token);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, R"({"error":"file service unavailable"})");
    EXPECT_EQ(a.header("cache-control"), std::nullopt);
  }
  EXPECT_EQ(api.state->stats.completed, 0u);
  EXPECT_TRUE(api.audit_lines().empty());
}

}  // namespace
}  // namespace qv::api
