// JSON admission and the blocking frame over a test router on the
// fixture's API state.
#include "core/api/admission.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/api/api_server.h"
#include "core/api/api_state.h"
#include "core/api/finish.h"
#include "core/http/server.h"
#include "service/api_link.h"
#include "service/state/service_controller.h"
#include "support/api_fixture.h"

using namespace qv::http;

using namespace qv::stores;

namespace qv::api {
namespace {

namespace asio = boost::asio;

class AdmissionTest : public ::testing::Test {
 protected:
  AdmissionTest() {
    auto router = std::make_shared<Router>();
    auto st = api.state;
    router->route(beast_http::verb::post, "/agent/v1/client/identity", [st](Request& req) -> asio::awaitable<Response> {
      auto admitted = co_await admit_json_request(st, ApiSurface::agent, req, 512);
      if (!admitted) co_return std::move(admitted.error());
      auto value = admitted->value;
      auto job = [st, head = req.head, value] {
        RequestDetails d;
        d.authed = true;
        return finish_api_response(*st, ApiSurface::agent, head, 200, nlohmann::json{{"got", value}}, d);
      };
      co_return co_await run_admitted_job(*st, std::move(job));
    });
    auto acceptor = bind_loopback(rt.executor(), 0);
    port = acceptor->local_endpoint().port();
    done = asio::co_spawn(rt.executor(), serve_http(std::move(*acceptor), router, [this] { return stop.wait(); }),
                          asio::use_future);
  }
  ~AdmissionTest() override {
    stop.fire();
    done.wait_for(std::chrono::seconds(10));
  }
  test::HttpAnswer post(const std::string& body, const std::optional<std::string>& token) {
    test::Headers h;
    if (token) h = test::bearer(*token);
    return test::http_request(port, "POST", "/agent/v1/client/identity", h, body);
  }

  test::ApiFixture api;
  test::AsyncRuntime rt{2};
  test::ManualStop stop{rt.executor()};
  std::future<void> done;
  unsigned short port = 0;
};

TEST_F(AdmissionTest, BodyLimitsJsonAndAuthorization) {
  const std::string t = api.agent_token;
  EXPECT_EQ(post("", t).body, R"({"got":{}})") << "an empty body stands for {}";
  EXPECT_EQ(post("[1,2]", t).body, R"({"got":[1,2]})") << "any JSON value is admitted";
  std::string at_limit = "\"" + std::string(510, 'x') + "\"";
  EXPECT_EQ(post(at_limit, t).status, 200);
  auto over = post(at_limit + " ", t);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body,
            R"({"error":"payload too large","limit_bytes":512,"message":"the request body may hold at most 512 bytes"})");
  auto bad = post("{\"a\":1} x", t);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"invalid json"})");
  auto unauth = post(std::string(2000, 'x'), std::nullopt);
  EXPECT_EQ(unauth.status, 401) << "the body is not read before authorization";
  EXPECT_EQ(unauth.header("cache-control"), "no-store");
  // Refusals are counted and audited like other answers.
  auto lines = api.audit_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3]["code"], 413);
  EXPECT_EQ(lines[3]["authed"], true);
  EXPECT_EQ(lines[5]["authed"], false);
  EXPECT_EQ(api.state->stats.auth_failures, 1u);
}

TEST(WriteBodyLimit, PaddedBase64PlusSlack) {
  EXPECT_EQ(write_body_limit(10'485'760), 14'013'784u);
  EXPECT_EQ(write_body_limit(0), 32'768u);
  EXPECT_EQ(write_body_limit(1), 32'772u);
  EXPECT_EQ(write_body_limit(~0ull), ~0ull);
}

TEST(VerifiedAgent, FirstUsePublishesAndStampsWhileTheTunnelIsUp) {
  test::ApiFixture api;
  test::write_all(api.files() / "f", "x");
  DesktopState desktop;
  RunProfile profile{ProfileKind::development, api.home()};
  auto controller = std::make_shared<service::ServiceController>(profile, desktop, 0);
  controller->status_channel.modify([](service::ServiceStatus& s) {
    s.api_up = true;
    s.funnel_up = true;
  });
  service::link_api_to_service(*api.state, controller);
  const auto before = controller->status_channel.version();
  EXPECT_EQ(api.get("/agent/v1/read?root=files&path=f", api.agent_token).status, 200);
  EXPECT_GT(controller->status_channel.version(), before);
  EXPECT_TRUE(controller->status_channel.get().agent_peer_verified_at.has_value());
  // Within the minute, with a verified agent already shown, nothing more.
  const auto after = controller->status_channel.version();
  EXPECT_EQ(api.get("/agent/v1/read?root=files&path=f", api.agent_token).status, 200);
  EXPECT_EQ(controller->status_channel.version(), after);
}

}  // namespace
}  // namespace qv::api
