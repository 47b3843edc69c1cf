// POST /agent/v1/search over HTTP against the server fixture and a real
// folder tree: the page shapes, cursors, and every error of the endpoint.
#include <gtest/gtest.h>


#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/api/endpoints/search.h"
#include "core/search/service.h"
#include "support/api_fixture.h"
#include "support/search_tree.h"
#include "support/signal_wait.h"

using namespace qv::http;

using namespace qv::access;

namespace qv::search {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Installs the search service into the fixture's runtime, so a test can reach the same service in
// two ways: over HTTP through post(), search() and settled(), and directly through the shared
// pointer, to hold its permit or wait on its gate.
class SearchEndpoint : public ::testing::Test {
 protected:
  SearchEndpoint() {
    SearchServiceConfig config;
    config.data_dir = api.runtime->data_dir;
    service = install_search_service(*api.runtime, config);
  }

  // The change watches close before the tree goes: Wine's server spins on
  // a watched folder that is deleted under it.
  ~SearchEndpoint() override {
    {
      // A destructor's body runs before the members are destroyed, so the tree below api still
      // exists while the index is replaced. The inner block gives state_lock back before the
      // scoped instances are dropped.
      std::lock_guard lock(service->default_instance->state_lock);
      service->default_instance->index = FileNameIndex{};
    }
    service->drop_scoped_instances();
  }

  // The body is sent as given, so tests can post invalid requests. Without a token no
  // Authorization header is sent at all, which differs from sending a refused one.
  test::HttpAnswer post(const std::string& body, const std::optional<std::string>& token) {
    test::Headers h = {{"Content-Type", "application/json"}};
    if (token) h.emplace_back("Authorization", "Bearer " + *token);
    return test::http_request(api.port, "POST", "/agent/v1/search", h, body);
  }

  // Uses EXPECT because a function that returns a value cannot use gtest's ASSERT macros. A body
  // that is not JSON becomes a discarded value instead of an exception, and callers see that as
  // "not an object".
  json search(const json& body, const std::optional<std::string>& token, int status = 200) {
    auto a = post(body.dump(), token);
    EXPECT_EQ(a.status, status) << a.body;
    return json::parse(a.body, nullptr, false);
  }

  // Searches until the index no longer scans (the worker finishes a build
  // between searches): again after each end of index work.
  json settled(json body = json::object(), std::optional<std::string> token = std::nullopt) {
    json page;
    // The condition itself runs a search, so the first check is what starts the index work. It
    // also ends on an answer without "scanning", such as an error, rather than waiting for the
    // time limit. The last answer is kept in page and returned even after a failure.
    const bool done = test::wait_on_signal(service->gate->work_ended, [&] {
      page = search(body, token ? *token : api.agent_token);
      return !page.is_object() || !page.value("scanning", false);
    });
    if (!done) ADD_FAILURE() << "the index kept scanning";
    return page;
  }

  test::ApiFixture api;
  std::shared_ptr<SearchService> service;
};

TEST_F(SearchEndpoint, PagesWhileScanningThenReadyWithCursors) {
  // None of the bulk names contains "report" or "docs", so they keep the index busy for the first
  // request without adding hits to the later ones.
  for (int i = 0; i < 2100; ++i) test::make_file(api.files() / "bulk" / test::numbered("f", i), "x", 1'000'000);
  test::make_file(api.files() / "docs" / "Report-2024.pdf", "pdf!", 3'000'000);
  test::make_file(api.files() / "docs" / "report-draft.txt", "draft", 2'000'000);

  // Posted directly rather than through search(), because the response headers are checked too.
  auto first = post("{}", api.agent_token);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(first.header("cache-control"), "no-store");
  json p = json::parse(first.body);
  EXPECT_EQ(p["scanning"], true);
  EXPECT_EQ(p["retry_after_ms"], 3000);
  EXPECT_EQ(p["complete"], false);
  EXPECT_TRUE(p["next_cursor"].is_null());
  EXPECT_EQ(p["backend"], "built_in");
  // Scope states sit in one entry per root; the two checks below make sure they are not repeated
  // at the top level.
  EXPECT_EQ(p["scopes"], json::parse(R"([{"root":"files","state":"indexing"}])"));
  EXPECT_FALSE(p.contains("state"));
  EXPECT_FALSE(p.contains("root"));

  // Upper-case REPORT matches both Report-2024.pdf and report-draft.txt. With limit 1 the first
  // page holds one of them and a cursor for the other.
  json ready = settled(json{{"name", "REPORT"}, {"limit", 1}});
  EXPECT_FALSE(ready.contains("retry_after_ms"));
  EXPECT_EQ(ready["complete"], true);
  EXPECT_EQ(ready["scopes"], json::parse(R"([{"root":"files","state":"ready"}])"));
  ASSERT_EQ(ready["hits"].size(), 1u);
  // Size 4 is the four bytes of "pdf!", and modified_ms is the time given to make_file.
  EXPECT_EQ(ready["hits"][0], json::parse(R"({"root":"files","path":"docs/Report-2024.pdf","kind":"file",)"
                                          R"("size":4,"modified_ms":3000000})"));
  ASSERT_TRUE(ready["next_cursor"].is_string());
  // The cursor still holds although the name now differs in case and the limit is left out. The
  // second of the two matches comes back, and a null cursor ends the paging.
  json next = search(json{{"name", "report"}, {"cursor", ready["next_cursor"]}}, api.agent_token);
  ASSERT_EQ(next["hits"].size(), 1u);
  EXPECT_EQ(next["hits"][0]["path"], "docs/report-draft.txt");
  EXPECT_TRUE(next["next_cursor"].is_null());

  // One hit only: the name is matched against an entry's own name, so files inside docs are not
  // found by their folder.
  json folders = search(json{{"name", "docs"}}, api.agent_token);
  ASSERT_EQ(folders["hits"].size(), 1u);
  EXPECT_EQ(folders["hits"][0]["kind"], "directory");
  EXPECT_EQ(folders["hits"][0]["size"], 0);

  // An extension may be given with its dot and in upper case; ".PDF" finds the .pdf file.
  json by_ext = search(json{{"extensions", {".PDF"}}}, api.agent_token);
  ASSERT_EQ(by_ext["hits"].size(), 1u);

  // The audit entry carries the back end and the time taken.
  bool seen = false;
  for (const auto& line : api.audit_lines())
    if (line.value("endpoint", "") == "/agent/v1/search" && line.value("code", 0) == 200)
      seen = line["search_backend"] == "built_in" && line.contains("search_ms");
  EXPECT_TRUE(seen);
}

TEST_F(SearchEndpoint, ErrorsOfTheEndpoint) {
  test::make_file(api.files() / "a.txt");
  // Only brings the index to rest; the page is not used.
  settled();
  struct Case {
    std::string body;
    std::optional<std::string> token;
    int status;
    std::string error;
  };
  // The first flag, search, is off. The token is valid otherwise, so the answer must be 403 and
  // not 401.
  const std::string no_search = test::add_search_token(*api.runtime, {false, true, true, false}, std::nullopt);
  // An unknown field is refused rather than ignored, as the misspelt "names" shows. Limits 0 and
  // 101 fall just outside the range. Cursors the service does not know give 409, not 400, which
  // tells the client to start over.
  const Case cases[] = {
      {R"({"names":"x"})", api.agent_token, 400, "invalid search request"},
      {R"({"name":null})", api.agent_token, 400, "invalid search request"},
      {R"({"limit":2.5})", api.agent_token, 400, "invalid search request"},
      {R"({"limit":0})", api.agent_token, 400, "invalid search request"},
      {R"({"limit":101})", api.agent_token, 400, "invalid search request"},
      {R"([1])", api.agent_token, 400, "invalid search request"},
      {R"({"root":"nope"})", api.agent_token, 400, "invalid search request"},
      {R"({"cursor":"0123456789abcdef0123456789abcdef"})", api.agent_token, 409,
       "search cursor expired; restart search"},
      {R"({"cursor":"ev-unknown"})", api.agent_token, 409, "search cursor expired; restart search"},
      {"{}", std::nullopt, 401, "unauthorized"},
      {"{}", api.disabled_token, 401, "unauthorized"},
      {"{}", no_search, 403, "file access denied"},
  };
  for (const auto& c : cases) {
    auto a = post(c.body, c.token);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(json::parse(a.body, nullptr, false).value("error", ""), c.error) << c.body;
  }
  // Leading spaces are valid JSON, so these 9002 bytes can be refused only for their size.
  EXPECT_EQ(post(std::string(9000, ' ') + "{}", api.agent_token).status, 413);

  {
    // The permit is held until the block ends, so it is free again before the next request, which
    // must get its own answer and not 429.
    auto held = service->search_permit->try_acquire();  // another search is running
    auto busy = post("{}", api.agent_token);
    EXPECT_EQ(busy.status, 429);
    EXPECT_EQ(json::parse(busy.body)["error"], "another search is running; retry shortly");
  }

  // This step comes last because the test does not set the state back.
  api.runtime->index_clear_state.replace(IndexClearState::cleared);
  auto cleared = post("{}", api.agent_token);
  EXPECT_EQ(cleared.status, 409);
  EXPECT_EQ(json::parse(cleared.body)["error"], "search_index_cleared");
}

// Calls search_blocking directly with a finished page, since the moment between search and answer
// cannot be hit reliably over HTTP. A flag that is already true stands for a change of file access
// during the search.
TEST_F(SearchEndpoint, AChangeOfFileAccessDuringTheSearchAnswers409) {
  auto generation = std::make_shared<std::atomic<bool>>(true);
  http::RequestHead head;
  head.method = beast_http::verb::post;
  head.path = head.target = "/agent/v1/search";
  head.headers.set(beast_http::field::authorization, "Bearer " + api.agent_token);
  IndexPage page;
  // Copies the token record with this id out of the runtime's state; if none matches, the caller
  // has no token.
  auto caller_of = [&](std::string_view id) {
    api::Caller c{http::ApiSurface::agent, "127.0.0.1", std::nullopt};
    for (const auto& t : api.runtime->state.read()->tokens)
      if (t.id == id) c.token = t;
    return c;
  };
  api::Caller agent = caller_of("tok-agent");
  auto r = search_blocking(page, *api.state, agent, head, generation, std::chrono::steady_clock::now());
  EXPECT_EQ(r.result_int(), 409);
  EXPECT_EQ(json::parse(r.body())["error"], "file access changed; retry search");
  // A token revoked meanwhile wins over the page.
  head.headers.set(beast_http::field::authorization, "Bearer " + api.disabled_token);
  api::Caller revoked = caller_of("tok-off");
  // No change flag is passed, so the 401 can come only from the token. The header and the caller
  // were both switched to the disabled token.
  r = search_blocking(page, *api.state, revoked, head, nullptr, std::chrono::steady_clock::now());
  EXPECT_EQ(r.result_int(), 401);
}

// Both files match "inside", so a single hit proves the narrowing. The hit is reported relative to
// the token's own key: root "files/sub" with path "inside.txt", not root "files" with path
// "sub/inside.txt".
TEST_F(SearchEndpoint, ATokenNarrowedToASubFolderFindsOnlyBelowIt) {
  test::make_file(api.files() / "sub" / "inside.txt");
  test::make_file(api.files() / "other" / "inside-too.txt");
  const std::string narrow = test::add_search_token(*api.runtime, {true, true, false, false}, std::set<std::string>{"files/sub"});
  json page = settled(json{{"name", "inside"}}, narrow);
  ASSERT_EQ(page["hits"].size(), 1u) << page.dump();
  EXPECT_EQ(page["hits"][0]["root"], "files/sub");
  EXPECT_EQ(page["hits"][0]["path"], "inside.txt");
  EXPECT_EQ(page["scopes"], json::parse(R"([{"root":"files/sub","state":"ready"}])"));
}

// Uses the plain fixture, where no search service is installed. The route still exists and answers
// 500 with its own error text.
TEST(SearchEndpointWithoutService, AnswersUnavailable) {
  test::ApiFixture api;
  auto a = test::http_request(api.port, "POST", "/agent/v1/search", test::bearer(api.agent_token), "{}");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(json::parse(a.body)["error"], "file search unavailable");
}

}  // namespace
}  // namespace qv::search
