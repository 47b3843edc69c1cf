// Names Linux holds but Windows refuses, through the HTTP API: written,
// listed and read back like any other.
#include <gtest/gtest.h>

#include "support/api_fixture.h"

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

}  // namespace
}  // namespace qv
