// What the agent's refusals say, over HTTP against the server fixture:
// each names what is wrong with the request (the body, a member, the
// root, the method, the limit).
#include <gtest/gtest.h>

#include "core/api/api_state.h"
#include "support/api_fixture.h"

namespace qv {
namespace {

using nlohmann::json;

TEST(ErrorAnswers, EachRefusalSaysWhatIsWrong) {
  test::ApiFixture api;
  const std::uint64_t content_limit = api.state->limits.write_max_bytes;
  const std::string too_much_content =
      json{{"root", "files"}, {"path", "big.txt"}, {"content", std::string(content_limit + 1, 'x')}}.dump();
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;
    std::string message = {};          // the start of `message`, when there is one
    std::string allow = {};            // the Allow header
    std::uint64_t limit_bytes = 0;
    bool authorized = true;
  } cases[] = {
      {"POST", "/agent/v1/write", "[]", 400, "request body must be a JSON object"},
      {"POST", "/agent/v1/mkdir", R"(["files","x"])", 400, "request body must be a JSON object"},
      {"POST", "/agent/v1/write", "", 400, "root is required"},
      {"POST", "/agent/v1/mkdir", R"({"path":"x"})", 400, "root is required"},
      {"GET", "/agent/v1/read?path=a.txt", "", 400, "root is required"},
      {"GET", "/agent/v1/list?root=nope&path=", "", 403, "file access denied", "unknown root"},
      {"POST", "/agent/v1/write", R"({"root":"nope","path":"a","content":"x"})", 403, "file access denied",
       "unknown root"},
      {"POST", "/agent/v1/exec", R"({"rooot":"files"})", 400, "invalid exec request",
       "unknown field `rooot`, expected one of `root`, `cwd`"},
      {"POST", "/agent/v1/exec", R"({"root":"files","wait_ms":"soon"})", 400, "invalid exec request", "`wait_ms`: "},
      {"POST", "/agent/v1/search", R"({"nmae":"x"})", 400, "invalid search request",
       "unknown field `nmae`, expected one of `root`, `name`"},
      {"POST", "/agent/v1/search", R"({"limit":"ten"})", 400, "invalid search request",
       "invalid value for field `limit`"},
      {"POST", "/agent/v1/search", json{{"name", std::string(9000, 'n')}}.dump(), 413, "payload too large",
       "the request body may hold at most 8192 bytes", "", 8192},
      {"POST", "/agent/v1/write", too_much_content, 413, "content too large",
       "the content may hold at most " + std::to_string(content_limit) + " bytes", "", content_limit},
      {"PUT", "/agent/v1/write", "{}", 405, "method not allowed", "", "POST"},
      {"GET", "/agent/v1/write", "", 405, "method not allowed", "", "POST"},
      {"GET", "/agent/v1/exec/job_1/cancel", "", 405, "method not allowed", "", "POST"},
      {"POST", "/agent/v1/read", "{}", 405, "method not allowed", "", "GET"},
      {"GET", "/agent/v1/nothing-here", "", 404, "not found"},
      // Without a token nothing about the route is told.
      {"PUT", "/agent/v1/write", "{}", 401, "unauthorized", "", "", 0, false},
  };
  for (const Case& c : cases) {
    const std::string label = c.method + " " + c.target + " " + c.body.substr(0, 40);
    auto r = test::http_request(api.port, c.method, c.target,
                                c.authorized ? test::bearer(api.agent_token) : test::Headers{}, c.body);
    EXPECT_EQ(r.status, c.status) << label << ": " << r.body.substr(0, 200);
    const json body = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << label;
    EXPECT_EQ(body.value("error", ""), c.error) << label;
    EXPECT_TRUE(body.value("message", "").starts_with(c.message)) << label << ": " << body.dump();
    if (c.message.empty()) {
      EXPECT_FALSE(body.contains("message")) << label;
    }
    EXPECT_EQ(r.header("allow").value_or(""), c.allow) << label;
    EXPECT_EQ(body.value("limit_bytes", std::uint64_t{0}), c.limit_bytes) << label;
  }
}

}  // namespace
}  // namespace qv
