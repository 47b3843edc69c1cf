// Names Linux holds but Windows refuses, through the HTTP API: written,
// listed and read back like any other.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/search/service.h"
#include "support/api_fixture.h"
#include "support/search_tree.h"
#include "support/signal_wait.h"

namespace qv {
namespace {

using nlohmann::json;

TEST(LinuxNamesHttp, WindowsOnlyRefusalsDoNotApply) {
  test::ApiFixture api;
  const auto post = [&](const std::string& route, const json& body) {
    return test::http_request(api.port, "POST", route, test::bearer(api.agent_token), body.dump());
  };
  for (const std::string name : {"con.h", "aux.c", "CON.txt", "a:b.txt", "meeting 10:30.txt", "ends-with-dot.",
                                 "trailing space ", "tab\tname"}) {
    auto written = post("/agent/v1/write", {{"root", "files"}, {"path", "d/" + name}, {"content", name}});
    EXPECT_EQ(written.status, 200) << name << ": " << written.body;
    EXPECT_EQ(test::read_all(api.files() / "d" / name), name);
    auto made = post("/agent/v1/mkdir", {{"root", "files"}, {"path", "m/" + name}});
    EXPECT_EQ(made.status, 200) << name << ": " << made.body;
  }
  test::write_all(api.files() / "pre:made.", "on disk");
  // The query text is percent-encoded as a client sends it.
  auto read = api.get("/agent/v1/read?root=files&path=pre%3Amade.", api.agent_token);
  EXPECT_EQ(read.status, 200) << read.body;
  auto listed = api.get("/agent/v1/list?root=files&path=d", api.agent_token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find("meeting 10:30.txt"), std::string::npos) << listed.body;
}

// "\\" is a character of a Linux name: the name a listing gives reads
// back, and the index holds it as a name without marking its root partial.
TEST(LinuxNamesHttp, ABackslashIsACharacterOfAName) {
  test::ApiFixture api;
  search::SearchServiceConfig config;
  config.data_dir = api.runtime->data_dir;
  auto service = search::install_search_service(*api.runtime, config);
  test::write_all(api.files() / "back\\slash.txt", "one name");
  std::filesystem::create_directories(api.files() / "dir\\name");
  test::write_all(api.files() / "dir\\name" / "inner.txt", "below");

  auto listed = api.get("/agent/v1/list?root=files&path=", api.agent_token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  std::set<std::string> names;
  const json listing = json::parse(listed.body);
  for (const auto& item : listing["entries"]) names.insert(item["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"back\\slash.txt", "dir\\name"})) << listed.body;
  auto read = api.get("/agent/v1/read?root=files&path=back%5Cslash.txt&raw=1", api.agent_token);
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body, "one name");
  auto inner = api.get("/agent/v1/read?root=files&path=dir%5Cname/inner.txt&raw=1", api.agent_token);
  EXPECT_EQ(inner.status, 200) << inner.body;
  EXPECT_EQ(inner.body, "below");
  // The same text names nothing when read as two names.
  EXPECT_EQ(api.get("/agent/v1/read?root=files&path=dir/name/inner.txt", api.agent_token).status, 404);

  json page;
  const bool settled = test::wait_on_signal(service->gate->work_ended, [&] {
    auto a = test::http_request(api.port, "POST", "/agent/v1/search", test::bearer(api.agent_token),
                                json{{"name", "slash"}}.dump());
    page = json::parse(a.body, nullptr, false);
    return a.status == 200 && !page.value("scanning", false);
  });
  ASSERT_TRUE(settled) << page.dump();
  EXPECT_EQ(page["complete"], true) << page.dump();
  EXPECT_EQ(page["scopes"], json::parse(R"([{"root":"files","state":"ready"}])"));
  ASSERT_EQ(page["hits"].size(), 1u) << page.dump();
  EXPECT_EQ(page["hits"][0]["path"], "back\\slash.txt");
  service->drop_scoped_instances();
}

}  // namespace
}  // namespace qv
