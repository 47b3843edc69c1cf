// docs/api.md stays the reference of the agent API: every route the
// running service serves below /agent/v1 has its entry there.
#include <gtest/gtest.h>

#include <string>

#include "core/api/api_server.h"
#include "core/api/api_state.h"
#include "core/http/router.h"
#include "service/api_link.h"
#include "service/state/service_controller.h"
#include "support/api_fixture.h"

namespace qv::api {
namespace {

TEST(ApiReference, EveryAgentRouteIsDocumented) {
  test::ApiFixture api;
  stores::DesktopState desktop;
  stores::RunProfile profile{stores::ProfileKind::development, api.home()};
  auto controller = std::make_shared<service::ServiceController>(profile, desktop, 0);
  // The routes the service adds go in through its hooks, as at start-up.
  service::link_api_to_service(*api.state, controller);
  const auto table = build_api_router(api.state, http::ApiSurface::legacy, std::nullopt)->route_table();
  const std::string doc = test::read_all(std::filesystem::path(QV_TEST_DATA_DIR) / ".." / ".." / "docs" / "api.md");
  ASSERT_FALSE(doc.empty());
  std::size_t agent_routes = 0;
  for (const auto& route : table) {
    if (!route.path_template.starts_with("/agent/v1/")) continue;
    ++agent_routes;
    // "`POST /agent/v1/exec" followed by the end of the name, its query or
    // an optional part: "`POST /agent/v1/exec/{job_id}/cancel" is another.
    std::string entry = "`";
    entry.append(beast_http::to_string(route.method));
    entry += ' ';
    entry += route.path_template;
    bool found = false;
    for (std::size_t at = doc.find(entry); at != std::string::npos && !found; at = doc.find(entry, at + 1)) {
      const char next = at + entry.size() < doc.size() ? doc[at + entry.size()] : '\0';
      found = next == '`' || next == '?' || next == '[';
    }
    EXPECT_TRUE(found) << entry << "` is not in docs/api.md";
  }
  // The service's own families are among them.
  EXPECT_GE(agent_routes, 17u);
}

}  // namespace
}  // namespace qv::api
