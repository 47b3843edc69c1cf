// Connection switching through the running service: an agent asks over
// HTTP, the desktop decides, the confirmed switch is applied by the
// service and the agent reads the outcome; the refusals answer with their
// exact bodies. Production profile in a temporary home, the tunnel
// stand-ins on PATH.
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/api/api_state.h"
#include "core/base/language.h"
#include "core/exec/exec_runtime.h"
#include "core/stores/bridge_config.h"
#include "core/base/secrets.h"
#include "core/base/time.h"
#include "core/stores/access_settings.h"
#include "core/stores/agent_token_store.h"
#include "core/stores/token_id.h"
#include "service/toggles/connection_toggle.h"
#include "service/console_hooks.h"
#include "service/operations/agent_tokens.h"
#include "service/standin_fixture.h"
#include "service/startup_load.h"
#include "service/provider_switch/apply.h"
#include "service/provider_switch/registry.h"
#include "support/async_runtime.h"
#include "support/http_client.h"

using namespace qv::stores;

namespace qv::service::provider_switch {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class SwitchFlow : public test::StandInTest {
 protected:
  void SetUp() override {
    set_ui_language(Language::en);
    json s;
    s["status"] = json::parse(R"({"BackendState":"Running","Self":{"Online":true},"CertDomains":["node.tail.ts.net"]})");
    s["serve_config"] = json::object();
    set_state(s);
    fs::create_directories(files_);
    NewAgentTokenSecret secret = new_agent_token_secret();
    token_ = secret.secret;
    AgentTokenRecord t;
    t.id = new_agent_token_id();
    token_id_ = t.id;
    t.note = "laptop";
    t.velk_name = "reviewer";
    t.token_hash = secret.token_hash;
    t.token_digest = secret.token_digest;
    t.token_hint = secret.token_hint;
    t.scopes = {.read = true};
    t.created_at = now_rfc3339_local();
    ASSERT_TRUE(write_agent_token_store(home_ / "agent-tokens.json", std::span(&t, 1)));
    AccessSettings access;
    access.policy.roots = {{"files", files_}};
    access.policy.read = AccessMode::folders;
    test::write_all(home_ / "file-access.json", serialize_access_settings(access));
    test::write_all(home_ / "config.json", json{{"port", 0}, {"roots", json::object()}}.dump());
    c_ = load_service_controller(RunProfile{ProfileKind::production, home_});
    // A free port, so that parallel runs and the real program stay apart.
    BridgeConfig config = api::read_api_state(*c_->api_state);
    config.port = 0;
    c_->api_state->set_config(config);
    c_->switches->install_change_hook([this](SwitchChangeKind k) {
      if (k == SwitchChangeKind::finished) finished_.set_value();
    });
    auto up = run_on(rt_, service_toggle_connection(c_, true));
    ASSERT_TRUE(up) << up.error();
    ASSERT_EQ(up->health, ServiceHealth::up) << up->note;
  }
  void TearDown() override {
    (void)run_on(rt_, service_toggle_connection(c_, false));
    c_->exec->end_deferred_sandbox_check();
  }

  test::HttpAnswer agent(const std::string& method, const std::string& path, const std::string& body = "") {
    std::optional<std::string> content;
    if (!body.empty()) content = body;
    return test::http_request(c_->status_channel.get().api_port, method, "/agent/v1" + path, test::bearer(token_),
                              content);
  }
  json body(const test::HttpAnswer& a) { return json::parse(a.body); }

  fs::path home_ = dir_ / "home";
  fs::path files_ = dir_ / "files";  // outside the data folder, which is protected
  std::string token_;
  std::string token_id_;
  test::AsyncRuntime rt_{4};
  std::shared_ptr<ServiceController> c_;
  std::promise<void> finished_;
};

TEST_F(SwitchFlow, ConfirmedSwitchIsAppliedAndTheAgentReadsCompleted) {
  auto before = agent("GET", "/connection");
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_EQ(body(before)["provider"], "tailscale_funnel");
  EXPECT_EQ(body(before)["pending_switch"], nullptr);

  auto asked = agent("POST", "/connection/switch-request", R"({"provider":"tailscale_serve","reason":"tailnet only"})");
  ASSERT_EQ(asked.status, 202) << asked.body;
  const std::string id = body(asked)["request_id"];
  EXPECT_EQ(body(asked)["expires_in_sec"], 180);
  EXPECT_EQ(c_->desktop_state.copy().provider.kind, TunnelProvider::tailscale) << "nothing changes before the user confirms";

  auto second = agent("POST", "/connection/switch-request", R"({"provider":"tailscale_serve","https_port":8443,"reason":"x"})");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(body(second)["error"], "switch_request_pending");
  EXPECT_GE(body(second)["retry_after_sec"].get<int>(), 1);

  EXPECT_EQ(body(agent("GET", "/connection"))["pending_switch"]["status"], "awaiting_confirmation");
  EXPECT_TRUE(run_on(rt_, resolve_connection_switch(c_, id, true)));
  EXPECT_FALSE(run_on(rt_, resolve_connection_switch(c_, id, true))) << "a second click";
  auto applying = body(agent("GET", "/connection/switch-request/" + id));
  EXPECT_TRUE(applying["status"] == "applying" || applying["status"] == "completed") << applying.dump();
  EXPECT_FALSE(applying.contains("expires_in_sec"));

  ASSERT_EQ(finished_.get_future().wait_for(60s), std::future_status::ready);
  auto done = agent("GET", "/connection/switch-request/" + id);
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(body(done)["status"], "completed") << done.body;
  auto after = body(agent("GET", "/connection"));
  EXPECT_EQ(after["provider"], "tailscale_serve");
  EXPECT_EQ(after["pending_switch"], nullptr);
  EXPECT_EQ(c_->desktop_state.copy().provider.kind, TunnelProvider::tailscale_serve);
  const std::string audit = test::read_all(home_ / "audit.log");
  EXPECT_NE(audit.find("approved: tailscale_funnel -> tailscale_serve"), std::string::npos);
  EXPECT_NE(audit.find(R"x("token_name":"reviewer (laptop)")x"), std::string::npos) << audit;
}

TEST_F(SwitchFlow, DeniedSwitchAndTheRefusalBodies) {
  auto asked = agent("POST", "/connection/switch-request", R"(["tailscale_funnel", 8443, "another port"])");
  ASSERT_EQ(asked.status, 202) << asked.body;
  const std::string id = body(asked)["request_id"];
  EXPECT_TRUE(run_on(rt_, resolve_connection_switch(c_, id, false)));
  auto denied = body(agent("GET", "/connection/switch-request/" + id));
  EXPECT_EQ(denied["status"], "denied");
  EXPECT_EQ(denied["error"], "denied by user");
  EXPECT_EQ(c_->desktop_state.copy().provider.https_port, 443);

  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"provider":"tailscale_serve","reason":"x","extra":1})", 400,
       R"({"error":"invalid switch request","message":"unknown field `extra`, expected one of `provider`, `https_port`, `reason`"})"},
      {R"({"provider":"tailscale_serve","https_port":1.5,"reason":"x"})", 400, R"({"error":"invalid switch request"})"},
      {R"({"provider":"tailscale_serve","provider":"tailscale_funnel","reason":"x"})", 400,
       R"({"error":"invalid switch request"})"},
      {R"({"provider":"tailscale_serve","https_port":-1,"reason":"x"})", 400, R"({"error":"invalid switch request"})"},
      {R"({"provider":"tailscale_serve","https_port":0,"reason":"x"})", 400,
       R"({"error":"https_port must be between 1 and 65535"})"},
      {R"({"provider":"tailscale_funnel","reason":"same"})", 409,
       R"({"error":"already_using_target_provider","message":"connection is already configured with the requested provider and port"})"},
      {R"({"provider":"cloudflare_named","reason":"cf"})", 409, ""},
      {std::string(4097, ' '), 413, R"({"error":"payload too large","limit_bytes":4096,"message":"the request body may hold at most 4096 bytes"})"},
  };
  for (const Case& c : cases) {
    auto a = agent("POST", "/connection/switch-request", c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 60) << ": " << a.body;
    if (!c.answer.empty()) EXPECT_EQ(a.body, c.answer) << c.body.substr(0, 60);
    else EXPECT_EQ(body(a)["error"], "cloudflare_not_configured");
  }
  EXPECT_EQ(agent("GET", "/connection/switch-request/sw_unknown").status, 404);
  auto anonymous = test::http_request(c_->status_channel.get().api_port, "GET", "/agent/v1/connection");
  EXPECT_EQ(anonymous.status, 401);

  // Revoking the requesting token ends its waiting request.
  auto waiting = agent("POST", "/connection/switch-request", R"({"provider":"tailscale_serve","reason":"later"})");
  ASSERT_EQ(waiting.status, 202) << waiting.body;
  ASSERT_TRUE(run_on(rt_, operations::revoke_agent_token(c_, token_id_)));
  auto ended = lookup_switch_request(*c_->switches, token_id_, body(waiting)["request_id"].get<std::string>());
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, SwitchStatus::denied);
  EXPECT_EQ(ended->error, "token revoked");
}

TEST_F(SwitchFlow, EmergencyDisableFromTheConsoleEndsTheWaitingRequest) {
  auto waiting = agent("POST", "/connection/switch-request", R"({"provider":"tailscale_serve","reason":"later"})");
  ASSERT_EQ(waiting.status, 202) << waiting.body;
  const std::string id = body(waiting)["request_id"];
  auto disabled = disable_token_from_console(*c_, token_id_, "phone");
  ASSERT_TRUE(disabled && *disabled);
  auto ended = lookup_switch_request(*c_->switches, token_id_, id);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, SwitchStatus::denied);
  EXPECT_EQ(ended->error, "token disabled");
  EXPECT_FALSE(tunnel_switch_state(*c_->switches)) << "nothing waits for the desktop any more";
  EXPECT_FALSE(run_on(rt_, resolve_connection_switch(c_, id, true)));
  EXPECT_EQ(c_->desktop_state.copy().provider.kind, TunnelProvider::tailscale);
}

}  // namespace
}  // namespace qv::service::provider_switch
