// The agent surface's own-token endpoints over HTTP: client identity,
// device-name confirmation, roots, logs and the desktop location.
#include <gtest/gtest.h>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/stores/log_page.h"
#include "service/api_link.h"
#include "service/state/service_controller.h"
#include "core/base/secrets.h"
#include "support/api_fixture.h"

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class AgentInfoHttp : public ::testing::Test {
 protected:
  // The service linked in before the server starts, as at start-up.
  void link_service(api::ApiState& state, const fs::path& home) {
    DesktopState desktop = default_desktop_state(Language::en);
    desktop.device_name_update = DeviceNameUpdate{update_id, true};
    controller = std::make_shared<service::ServiceController>(RunProfile{ProfileKind::development, home}, desktop, 0);
    controller->runtime_log = open_log_store(home / "server.log", "runtime");
    service::link_api_to_service(state, controller);
    state.attach_runtime_log(controller->runtime_log);
  }
  test::HttpAnswer post(const std::string& route, const std::string& body,
                        std::optional<std::string> token = std::nullopt) {
    return test::http_request(api.port, "POST", route, test::bearer(token ? *token : api.agent_token), body);
  }
  test::HttpAnswer identity(const std::string& name) {
    return post("/agent/v1/client/identity", json{{"name", name}}.dump());
  }
  std::vector<std::string> runtime_messages() {
    std::vector<std::string> out;
    for (const auto& l : runtime_log_since(*controller->runtime_log, std::nullopt).entries)
      out.push_back(json::parse(l.text)["message"]);
    return out;
  }

  std::string update_id = generate_random_token();
  std::shared_ptr<service::ServiceController> controller;
  test::ApiFixture api{{.before_start = [this](api::ApiState& state, const fs::path& home) { link_service(state, home); }}};
};

TEST_F(AgentInfoHttp, ClientIdentityStoresTheNameAndTellsTheWindow) {
  auto first = identity("  Velk Desk ");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, R"({"changed":true,"name":"Velk Desk","ok":true,"previous_name":null})");
  EXPECT_EQ(first.header("cache-control"), "no-store");
  EXPECT_EQ(api.audit_lines().back()["path"], "identity: Velk Desk");
  auto same = identity("Velk Desk");
  EXPECT_EQ(same.body, R"({"changed":false,"name":"Velk Desk","ok":true,"previous_name":"Velk Desk"})");
  auto renamed = identity("Velk Laptop");
  EXPECT_EQ(renamed.body, R"({"changed":true,"name":"Velk Laptop","ok":true,"previous_name":"Velk Desk"})");
  EXPECT_EQ(api.audit_lines().back()["path"], "identity: Velk Desk -> Velk Laptop");
  EXPECT_EQ(runtime_messages(), (std::vector<std::string>{"Velk connected and synced its name: Velk Desk",
                                                           "The Velk name was updated in sync: Velk Desk → Velk Laptop"}));
  for (const auto& t : api.runtime->state.read()->tokens)
    if (t.id == "tok-agent") {
      EXPECT_EQ(t.previous_velk_name, "Velk Desk");
    }
}

TEST_F(AgentInfoHttp, ClientIdentityRefusals) {
  for (const std::string& body : {std::string(R"({"name":5})"), std::string("{}"), std::string(""),
                                  std::string(R"(["Velk"])")}) {
    auto r = post("/agent/v1/client/identity", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, R"({"error":"missing client name"})");
  }
  EXPECT_EQ(identity(std::string(33, 'v')).body, R"({"error":"The Velk name must be 1 to 32 characters"})");
  EXPECT_EQ(identity("a\u202Eb").body, R"({"error":"The Velk name contains disallowed control characters"})");
  const std::string at_limit = R"({"name":"v"})" + std::string(512 - 12, ' ');
  EXPECT_EQ(post("/agent/v1/client/identity", at_limit).status, 200);
  EXPECT_EQ(post("/agent/v1/client/identity", at_limit + " ").status, 413);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(identity("n").status, 200);
  auto throttled = identity("n");
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled.body, R"({"error":"too many identity updates; retry shortly"})");
  EXPECT_EQ(post("/agent/v1/client/identity", R"({"name":"x"})", api.disabled_token).status, 401);
}

TEST_F(AgentInfoHttp, DeviceNameConfirmation) {
  for (const json& id : {json(update_id.substr(1)), json(update_id + "x"), json(43)}) {
    auto r = post("/agent/v1/device-name/confirm", json{{"update_id", id}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"invalid device name update ID"})");
  }
  auto other = post("/agent/v1/device-name/confirm", json{{"update_id", generate_random_token()}}.dump());
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body, R"({"error":"device_name_update_not_current"})");
  auto ok = post("/agent/v1/device-name/confirm", json{{"update_id", update_id}}.dump());
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, R"({"confirmed":true})");
  auto stored = read_desktop_state(api.home());
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->state.device_name_update->pending);
  EXPECT_EQ(post("/agent/v1/device-name/confirm", json{{"update_id", update_id}}.dump()).status, 200);
  EXPECT_EQ(post("/agent/v1/device-name/confirm", json{{"update_id", update_id}}.dump(), "nope").status, 401);
}

TEST_F(AgentInfoHttp, RootsLogsAndDesktopOfTheCallingToken) {
  auto roots = api.get("/agent/v1/roots", api.agent_token);
  ASSERT_EQ(roots.status, 200) << roots.body;
  EXPECT_EQ(roots.body,
            R"({"exec":false,"exec_cwd_required_roots":[],"logs":true,"network_roots":[],)"
            R"("roots":{"read":["files"],"search":["files"],"write":["files"]},"version":"1"})");
  EXPECT_EQ(api.get("/agent/v1/roots").status, 401);

  // The development profile's Desktop is "files" in its data folder, which
  // is the root "files" itself here.
  auto desktop = api.get("/agent/v1/locations/desktop", api.agent_token);
  ASSERT_EQ(desktop.status, 200) << desktop.body;
  EXPECT_EQ(desktop.body, json({{"absolute_path", api.files().string()}, {"path", ""}, {"root", "files"}}).dump());

  api.get("/agent/v1/read?root=files&path=missing.txt", api.agent_token);
  api.get("/agent/v1/read?root=files&path=missing.txt", api.disabled_token);
  auto logs = api.get("/agent/v1/logs?kind=audit&errors_only=1", api.agent_token);
  ASSERT_EQ(logs.status, 200) << logs.body;
  const json view = json::parse(logs.body);
  ASSERT_EQ(view["entries"].size(), 1u) << logs.body;
  EXPECT_EQ(view["entries"][0]["endpoint"], "/agent/v1/read");
  EXPECT_EQ(view["entries"][0]["code"], 404);
  EXPECT_EQ(view["entries"][0]["path"], "missing.txt");
  EXPECT_EQ(api.get("/agent/v1/logs?limit=0", api.agent_token).body,
            R"({"error":"limit must be a positive integer"})");
}

TEST_F(AgentInfoHttp, DesktopOutsideEveryRootIsDenied) {
  api.runtime->state.write()->policy->roots.clear();
  auto r = api.get("/agent/v1/locations/desktop", api.agent_token);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":"file access denied"})");
}

}  // namespace
}  // namespace qv
