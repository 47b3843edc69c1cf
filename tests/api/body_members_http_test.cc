// Request bodies read member by member refuse a member they do not know,
// on every agent and legacy route that reads one: an ignored "mode":"append"
// made a write overwrite, a misspelt "paht" made it aim at the root.
#include <gtest/gtest.h>

#include "core/api/api_state.h"
#include "service/api_link.h"
#include "service/state/service_controller.h"
#include "support/api_fixture.h"

using namespace qv::stores;

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class BodyMembersHttp : public ::testing::Test {
 protected:
  void link_service(api::ApiState& state, const fs::path& home) {
    controller = std::make_shared<service::ServiceController>(RunProfile{ProfileKind::development, home},
                                                              default_desktop_state(Language::en), 0);
    service::link_api_to_service(state, controller);
  }

  std::shared_ptr<service::ServiceController> controller;
  test::ApiFixture api{{.before_start = [this](api::ApiState& state, const fs::path& home) { link_service(state, home); }}};
};

TEST_F(BodyMembersHttp, UnknownMembersAreRefusedAndNothingChanges) {
  const std::string two_lines = "line 1\nline 2\n";
  test::write_all(api.files() / "notes.txt", two_lines);
  const std::string write_members = "expected one of `root`, `path`, `content`, `encoding`, `if_version`";
  struct Case {
    std::string route;
    json body;
    std::string error;
    std::string message;
    bool legacy = false;
  };
  const std::vector<Case> cases = {
      {"/agent/v1/write",
       {{"root", "files"}, {"path", "notes.txt"}, {"content", "line 4\n"}, {"mode", "append"}},
       "invalid write request",
       "unknown field `mode`, " + write_members},
      {"/agent/v1/write",
       {{"root", "files"}, {"path", "notes.txt"}, {"content", "line 4\n"}, {"append", true}},
       "invalid write request",
       "unknown field `append`, " + write_members},
      {"/agent/v1/write",
       {{"root", "files"}, {"paht", "notes.txt"}, {"content", "x"}},
       "invalid write request",
       "unknown field `paht`, " + write_members},
      {"/api/write",
       {{"root", "files"}, {"path", "notes.txt"}, {"content", "x"}, {"mode", "append"}},
       "invalid write request",
       "unknown field `mode`, " + write_members,
       true},
      {"/agent/v1/mkdir",
       {{"root", "files"}, {"paht", "made"}},
       "invalid mkdir request",
       "unknown field `paht`, expected one of `root`, `path`"},
      {"/api/mkdir",
       {{"root", "files"}, {"path", "made"}, {"parents", true}},
       "invalid mkdir request",
       "unknown field `parents`, expected one of `root`, `path`",
       true},
      {"/agent/v1/client/identity",
       {{"name", "Velk"}, {"model", "x"}},
       "invalid identity request",
       "unknown field `model`, expected one of `name`"},
      {"/agent/v1/device-name/confirm",
       {{"update_id", std::string(43, 'a')}, {"confirmed", true}},
       "invalid device name update ID",
       "unknown field `confirmed`, expected one of `update_id`"},
      {"/agent/v1/connection/switch-request",
       {{"provider", "tailscale_serve"}, {"https_port", 443}, {"reason", "r"}, {"force", true}},
       "invalid switch request",
       "unknown field `force`, expected one of `provider`, `https_port`, `reason`"},
      {"/agent/v1/search",
       {{"nmae", "report"}},
       "invalid search request",
       "unknown field `nmae`, expected one of `root`, `name`, `extensions`, `modified_since_ms`, "
       "`modified_before_ms`, `limit`, `cursor`, `refresh`"},
  };
  for (const Case& c : cases) {
    auto a = test::http_request(api.port, "POST", c.route, test::bearer(c.legacy ? api.legacy_token : api.agent_token),
                                c.body.dump());
    EXPECT_EQ(a.status, 400) << c.route << " " << c.body.dump() << " " << a.body;
    const json answer = json::parse(a.body, nullptr, false);
    EXPECT_EQ(answer.value("error", ""), c.error) << c.route << " " << a.body;
    EXPECT_EQ(answer.value("message", ""), c.message) << c.route << " " << a.body;
    EXPECT_EQ(api.audit_lines().back().value("code", 0), 400) << c.route;
  }
  EXPECT_EQ(test::read_all(api.files() / "notes.txt"), two_lines);
  EXPECT_FALSE(fs::exists(api.files() / "made"));
  // The known members still write.
  auto ok = test::http_request(api.port, "POST", "/agent/v1/write", test::bearer(api.agent_token),
                               json{{"root", "files"}, {"path", "notes.txt"}, {"content", "x"}, {"encoding", "text"},
                                    {"if_version", nullptr}}
                                   .dump());
  EXPECT_EQ(ok.status, 200) << ok.body;
}

}  // namespace
}  // namespace qv
