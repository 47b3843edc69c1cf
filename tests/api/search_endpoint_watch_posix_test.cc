// A file created under a root is found through the endpoint once the
// change is noticed, by a partial build of that root.
#include <gtest/gtest.h>


#include "core/access/access_runtime.h"
#include "core/search/service.h"
#include "support/api_fixture.h"
#include "support/search_tree.h"
#include "support/signal_wait.h"

namespace qv::search {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(SearchEndpointWatch, ACreatedFileIsFoundWithoutAFullRebuild) {
  test::ApiFixture api;
  test::FakeClock clock;
  SearchServiceConfig config;
  config.data_dir = api.runtime->data_dir;
  config.clock = clock.fn();
  auto service = install_search_service(*api.runtime, config);
  test::make_file(api.files() / "deep" / "er" / "old.txt");
  test::set_mtime(api.files(), 1'000'000);

  auto search = [&](const std::string& name) {
    auto a = test::http_request(api.port, "POST", "/agent/v1/search", test::bearer(api.agent_token),
                                json{{"name", name}}.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body);
  };
  json page;
  auto settled = [&](const std::string& name) {
    return test::wait_on_signal(service->gate->work_ended, [&] { return !(page = search(name)).value("scanning", false); });
  };
  ASSERT_TRUE(settled(""));
  const SnapshotPtr first = service->default_instance->index.published;

  test::make_file(api.files() / "deep" / "er" / "fresh-file.txt");
  test::set_mtime(api.files() / "deep" / "er", 2'000'000);
  EXPECT_TRUE(search("fresh-file")["hits"].empty());  // noticed, but within 15 s of the last build
  clock.advance(15s);
  ASSERT_TRUE(settled("fresh-file"));
  ASSERT_EQ(page["hits"].size(), 1u) << page.dump();
  EXPECT_EQ(page["hits"][0]["path"], "deep/er/fresh-file.txt");
  EXPECT_NE(service->default_instance->index.published, first);
}

}  // namespace
}  // namespace qv::search
