// An authorised folder renamed away: every route that takes a root says
// that the root's folder is missing, beside the fixed text of its refusal,
// instead of leaving the agent to think its path or alias was wrong.
#include <gtest/gtest.h>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/search/service.h"
#include "support/api_fixture.h"

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(MissingRootHttp, EveryRouteWithARootSaysItsFolderIsMissing) {
  test::ApiFixture api{test::ApiFixture::Options{.console = true}};
  search::SearchServiceConfig config;
  config.data_dir = api.runtime->data_dir;
  auto search_service = search::install_search_service(*api.runtime, config);
  const std::string missing =
      "the folder of root `files` is missing (moved, renamed or deleted); the user can choose it again on the File "
      "Access page";
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;
    bool legacy = false;
  };
  const std::vector<Case> cases = {
      {"GET", "/agent/v1/list?root=files&path=", "", 400, "invalid path"},
      {"GET", "/agent/v1/list?root=files&path=docs", "", 400, "invalid path"},
      {"GET", "/agent/v1/read?root=files&path=a.txt", "", 400, "invalid path"},
      {"POST", "/agent/v1/write", R"({"root":"files","path":"a.txt","content":"x"})", 400, "invalid path"},
      {"POST", "/agent/v1/mkdir", R"({"root":"files","path":"new"})", 400, "invalid path"},
      // The only root: no folder is left to search.
      {"POST", "/agent/v1/search", R"({"root":"files","name":"a"})", 403, "file access denied"},
      {"POST", "/agent/v1/exec", R"({"root":"files","program":"true"})", 400, "invalid path"},
      {"GET", "/api/list?root=files&path=", "", 400, "invalid path", true},
      {"POST", "/api/write", R"({"root":"files","path":"a.txt","content":"x"})", 400, "invalid path", true},
  };
  auto run = [&](const Case& c) {
    return test::http_request(api.port, c.method, c.target, test::bearer(c.legacy ? api.legacy_token : api.agent_token),
                              c.body.empty() ? std::nullopt : std::optional<std::string>(c.body));
  };

  auto expect_missing = [&](const Case& c) {
    auto a = run(c);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << a.body;
    const json answer = json::parse(a.body, nullptr, false);
    EXPECT_EQ(answer.value("error", ""), c.error) << c.target << " " << a.body;
    EXPECT_EQ(answer.value("message", ""), missing) << c.target << " " << a.body;
  };

  fs::rename(api.files(), api.files().string() + "-renamed");
  for (const Case& c : cases) expect_missing(c);
  EXPECT_FALSE(fs::exists(api.files()));
  // Beside another root, the search and the command find a workspace but
  // not this one.
  test::TempDir spare;
  api.runtime->state.write()->policy->roots["spare"] = spare.path();
  for (const Case& c : {Case{"POST", "/agent/v1/search", R"({"root":"files","name":"a"})", 400, "invalid search request"},
                        Case{"POST", "/agent/v1/exec", R"({"root":"files","program":"true"})", 400, "invalid path"}})
    expect_missing(c);
  api.runtime->state.write()->policy->roots.erase("spare");

  // Back in place, a path that is itself invalid says nothing of the folder.
  fs::rename(api.files().string() + "-renamed", api.files());
  auto bad = test::http_request(api.port, "GET", "/agent/v1/list?root=files&path=a/../b", test::bearer(api.agent_token));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"invalid path"})");
  auto listed = test::http_request(api.port, "GET", "/agent/v1/list?root=files&path=", test::bearer(api.agent_token));
  EXPECT_EQ(listed.status, 200) << listed.body;
  search_service->drop_scoped_instances();
}

}  // namespace
}  // namespace qv
