// POST /agent/v1/write and /api/write over HTTP against the server fixture.
#include <gtest/gtest.h>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/base/digest.h"
#include "core/base/encoding.h"
#include "support/api_fixture.h"

using namespace qv::stores;

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own fixture and so its own server, files folder and audit log. The helpers
// send real HTTP requests, while the tests look at the folder and the server state directly.
class WriteHttp : public ::testing::Test {
 protected:
  // Sends the body as JSON. Without a token the agent token is used, so calls to /api/write must
  // pass the legacy token themselves.
  test::HttpAnswer write(const json& body, const std::string& route = "/agent/v1/write",
                         std::optional<std::string> token = std::nullopt) {
    return post(route, body.dump(), token ? *token : api.agent_token);
  }
  // Takes the body as raw text, which lets a test pad it to an exact length or send one that lacks
  // every field.
  test::HttpAnswer post(const std::string& route, const std::string& body, const std::string& token) {
    return test::http_request(api.port, "POST", route, test::bearer(token), body);
  }
  // The edit version a reader would get for the whole file, or "" when the answer carries none.
  std::string whole_read_version(const std::string& path) {
    auto r = api.get("/agent/v1/read?root=files&path=" + path, api.agent_token);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).value("edit_version", "");
  }
  // Relative paths written with "/", which a verbatim Windows path does not
  // take as a separator.
  std::string file(const std::string& rel) { return test::read_all(api.files() / fs::path(rel).make_preferred()); }

  test::ApiFixture api;
};

TEST_F(WriteHttp, WritesTextCreatingFoldersAndAnswersTheEditVersion) {
  auto r = write({{"root", "files"}, {"path", "a/b/c.txt"}, {"content", "hello"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The keys come out in alphabetical order, and the version is the SHA-256 of the content as
  // written, so the whole answer can be compared as text.
  EXPECT_EQ(r.body, R"({"bytes":5,"edit_version":"sha256-)" + sha256_digest_hex("hello").hex + R"(","ok":true})");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  EXPECT_EQ(file("a/b/c.txt"), "hello");
  // Read before whole_read_version sends another request, so the last audit line belongs to the
  // write.
  const json audit = api.audit_lines().back();
  EXPECT_EQ(audit["endpoint"], "/agent/v1/write");
  EXPECT_EQ(audit["root"], "files");
  EXPECT_EQ(audit["path"], "a/b/c.txt");
  EXPECT_EQ(audit["bytes"], 5);
  EXPECT_EQ(audit["code"], 200);
  EXPECT_EQ(api.state->stats.written_bytes.load(), 5u);
  // The version a write answers must equal the one a read gives, so that an agent can go on
  // editing without reading again.
  EXPECT_EQ(json::parse(r.body)["edit_version"], whole_read_version("a/b/c.txt"));
}

TEST_F(WriteHttp, EditVersionGuardsTheContentTheAgentRead) {
  test::write_all(api.files() / "doc.txt", "v1");
  const std::string v1 = whole_read_version("doc.txt");
  auto ok = write({{"root", "files"}, {"path", "doc.txt"}, {"content", "v2"}, {"if_version", v1}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  // v1 was right for the first write, which changed the content to "v2"; the same version is now
  // stale and the file must stay as it is.
  auto stale = write({{"root", "files"}, {"path", "doc.txt"}, {"content", "v3"}, {"if_version", v1}});
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.body, R"({"error":"edit version changed; reread"})");
  EXPECT_EQ(file("doc.txt"), "v2");
  // Capital hexadecimal digits are the same version; a missing file has none.
  std::string upper = json::parse(ok.body)["edit_version"];
  // Starts at 7 to leave the prefix "sha256-" in lower case, because a capital prefix is refused
  // further down. The version is that of "v2", which the file still holds, so this write goes
  // through.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  EXPECT_EQ(write({{"root", "files"}, {"path", "doc.txt"}, {"content", "v3"}, {"if_version", upper}}).status, 200);
  EXPECT_EQ(write({{"root", "files"}, {"path", "none.txt"}, {"content", "x"}, {"if_version", v1}}).status, 412);
  EXPECT_FALSE(fs::exists(api.files() / "none.txt"));
  // null means no check.
  EXPECT_EQ(write({{"root", "files"}, {"path", "doc.txt"}, {"content", "v4"}, {"if_version", nullptr}}).status, 200);

  const std::string hex64(64, 'a');
  // In turn 63 digits, 65 digits, a last digit that is not hexadecimal, a capital prefix and a
  // number. A malformed version answers 400, whereas a well-formed one that does not match answers
  // 412.
  for (const json& bad : {json("sha256-" + hex64.substr(1)), json("sha256-" + hex64 + "a"),
                          json("sha256-" + hex64.substr(1) + "g"), json("SHA256-" + hex64), json(7)}) {
    auto r = write({{"root", "files"}, {"path", "doc.txt"}, {"content", "x"}, {"if_version", bad}});
    EXPECT_EQ(r.status, 400) << bad.dump();
    EXPECT_EQ(r.body, R"({"error":"invalid edit version"})");
  }
  EXPECT_EQ(file("doc.txt"), "v4");
}

TEST_F(WriteHttp, ContentEncodingsAndTheirRefusals) {
  // Base64 over several lines with CR LF.
  auto r = write({{"root", "files"}, {"path", "b.bin"}, {"encoding", "base64"}, {"content", "aGVs\r\nbG8h\r\n"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The line breaks are skipped: "aGVs" gives "hel" and "bG8h" gives "lo!".
  EXPECT_EQ(file("b.bin"), "hello!");
  struct Case {
    json body;
    int status;
    std::string error;
  };
  // "aA" lacks its padding. "aB==" is padded, but B leaves the four unused bits at 0001 instead of
  // zero, so it is not the one valid spelling of its byte. Encoding names are case-sensitive here,
  // and absent content is refused like content of a wrong type.
  const std::vector<Case> cases = {
      {{{"encoding", "base64"}, {"content", "aA"}}, 400, "bad content encoding"},
      {{{"encoding", "base64"}, {"content", "aB=="}}, 400, "bad content encoding"},
      {{{"encoding", "Base64"}, {"content", "aGk="}}, 400, "encoding must be text or base64"},
      {{{"content", 5}}, 400, "content must be a string"},
      {json::object(), 400, "content must be a string"},
  };
  // Copies each case, because the root and path are added to its body.
  for (Case c : cases) {
    c.body["root"] = "files";
    c.body["path"] = "refused.bin";
    auto a = write(c.body);
    EXPECT_EQ(a.status, c.status) << c.body.dump();
    EXPECT_EQ(json::parse(a.body)["error"], c.error) << c.body.dump();
    // A refused write is audited too, with the path it asked for.
    EXPECT_EQ(api.audit_lines().back()["path"], "refused.bin");
  }
  EXPECT_FALSE(fs::exists(api.files() / "refused.bin"));
  // The legacy surface decodes every other encoding name as base64.
  auto legacy = write({{"root", "files"}, {"path", "l.bin"}, {"encoding", "Base64"}, {"content", "aGk="}}, "/api/write",
                      api.legacy_token);
  ASSERT_EQ(legacy.status, 200) << legacy.body;
  // Two decoded bytes are counted, not the four base64 characters, and the legacy answer has no
  // edit_version.
  EXPECT_EQ(legacy.body, R"({"bytes":2,"ok":true})");
  EXPECT_EQ(file("l.bin"), "hi");
}

TEST_F(WriteHttp, TargetsThatAreFoldersOrBelowFiles) {
  fs::create_directories(api.files() / "dir");
  test::write_all(api.files() / "plain", "p");
  auto folder = write({{"root", "files"}, {"path", "dir"}, {"content", "x"}});
  EXPECT_EQ(folder.status, 400);
  EXPECT_EQ(folder.body, R"({"error":"target is a directory"})");
  EXPECT_TRUE(fs::is_directory(api.files() / "dir"));
  // The parent of the target is a file, so the folder cannot be created; this has its own error,
  // apart from a target that is itself a folder.
  auto below_file = write({{"root", "files"}, {"path", "plain/x.txt"}, {"content", "x"}});
  EXPECT_EQ(below_file.status, 400);
  EXPECT_EQ(below_file.body, R"({"error":"not a directory"})");
  // An unknown root is a matter of permission, 403, while a path that climbs out of a known root
  // is a bad request, 400.
  EXPECT_EQ(write({{"root", "nope"}, {"path", "x"}, {"content", "x"}}).status, 403);
  EXPECT_EQ(write({{"root", "files"}, {"path", "../x"}, {"content", "x"}}).status, 400);
  // The body lacks every field, yet the answer is 401: the token is checked before the content of
  // the request.
  EXPECT_EQ(post("/agent/v1/write", "{}", "not-a-token").status, 401);
}

TEST_F(WriteHttp, DecodedContentAndBodyLimits) {
  const std::uint64_t max = api.state->limits.write_max_bytes;  // 10,485,760
  // Exactly the largest content, base64, in a body padded to exactly the
  // body limit: both accepted.
  const std::string content = base64_encode(as_bytes(std::string(max, '\x5a')));
  std::string body = json{{"root", "files"}, {"path", "max.bin"}, {"encoding", "base64"}, {"content", content}}.dump();
  const std::size_t limit = 14'013'784;
  ASSERT_LT(body.size(), limit);
  // Spaces after the closing brace do not change the JSON but count towards the body length.
  body.append(limit - body.size(), ' ');
  auto at_limit = post("/agent/v1/write", body, api.agent_token);
  ASSERT_EQ(at_limit.status, 200) << at_limit.body.substr(0, 200);
  EXPECT_EQ(fs::file_size(api.files() / "max.bin"), max);
  // One more space is enough for 413, although the decoded content would be the same.
  body += ' ';
  auto over = post("/agent/v1/write", body, api.agent_token);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, R"({"error":"payload too large","limit_bytes":14013784,)"
                       R"("message":"the request body may hold at most 14013784 bytes"})");

  // As plain text, one byte over the content limit still fits well within the body limit. So the
  // content check answers here, with another error and limit than the body check above.
  auto too_big = write({{"root", "files"}, {"path", "big.txt"}, {"content", std::string(max + 1, 'a')}});
  EXPECT_EQ(too_big.status, 413);
  EXPECT_EQ(too_big.body, R"({"error":"content too large","limit_bytes":10485760,)"
                          R"("message":"the content may hold at most 10485760 bytes"})");
  EXPECT_FALSE(fs::exists(api.files() / "big.txt"));
}

TEST_F(WriteHttp, LegacySurfaceIgnoresVersionsAndHonoursReadOnly) {
  test::write_all(api.files() / "doc.txt", "old");
  // "garbage" would be a 400 on the agent route; the legacy route does not look at it.
  auto r = write({{"root", "files"}, {"path", "doc.txt"}, {"content", "new"}, {"if_version", "garbage"}}, "/api/write",
                 api.legacy_token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"bytes":3,"ok":true})");
  EXPECT_FALSE(r.header("cache-control"));
  // The legacy token is not an agent token, nor the reverse.
  EXPECT_EQ(write({{"root", "files"}, {"path", "doc.txt"}, {"content", "x"}}, "/agent/v1/write", api.legacy_token).status,
            401);
  EXPECT_EQ(write({{"root", "files"}, {"path", "doc.txt"}, {"content", "x"}}, "/api/write", api.agent_token).status, 401);

  // A read-only configuration kept for the legacy surface.
  BridgeConfig config = api.state->config();
  config.read_only = true;
  api.state->set_config(config);
  api.runtime->state.write()->preserve_legacy_read_only = true;
  auto ro = write({{"root", "files"}, {"path", "doc.txt"}, {"content", "ro"}}, "/api/write", api.legacy_token);
  EXPECT_EQ(ro.status, 403);
  EXPECT_EQ(ro.body, R"x({"error":"read-only mode (set read_only=false in config.json)"})x");
  // Still the text of the first write: neither the two 401 answers nor the 403 touched the file.
  EXPECT_EQ(file("doc.txt"), "new");
}

// A write killed before its rename leaves "<folder>/.velk-*.tmp": it is
// never listed or served, and the next write into the folder removes it.
TEST_F(WriteHttp, LeftOverTemporaryFilesAreHiddenAndRemovedByTheNextWrite) {
  fs::create_directories(api.files() / "sub");
  // Has the shape of a real temporary name, with 43 filler characters between prefix and suffix.
  const std::string stale = ".velk-" + std::string(43, 'x') + ".tmp";
  test::write_all(api.files() / "sub" / stale, "half a file");
  // Aged by five minutes, as a file left by an earlier write would be.
  fs::last_write_time(api.files() / "sub" / stale, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  auto listing = api.get("/agent/v1/list?root=files&path=sub", api.agent_token);
  ASSERT_EQ(listing.status, 200) << listing.body;
  EXPECT_EQ(listing.body.find(".velk-"), std::string::npos) << listing.body;
  // Asking for the exact name gives 404 as if it did not exist, though it is still on disk at this
  // point.
  EXPECT_EQ(api.get("/agent/v1/read?root=files&path=sub/" + stale, api.agent_token).status, 404);

  ASSERT_EQ(write({{"root", "files"}, {"path", "sub/new.txt"}, {"content", "x"}}).status, 200);
  // The write went to another name in the same folder, so the removal is a side effect of writing
  // there.
  EXPECT_FALSE(fs::exists(api.files() / "sub" / stale));
  EXPECT_EQ(file("sub/new.txt"), "x");
}

}  // namespace
}  // namespace qv
