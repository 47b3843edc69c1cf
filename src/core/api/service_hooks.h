// What the API asks of the service it runs in, without depending on it.
// The service fills these once at start-up, before the server starts
// (service/api_link.h); without them (the API on its own, as in its tests)
// nothing is told and no route is added.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/router.h"

namespace qv::api {

struct ApiState;

// The routers of one server as they are built: `agent` serves the paths
// below "/agent/v1", `root` everything else.
struct ApiRouters {
  Router& root;
  Router& agent;
};

// Adds routes of an endpoint family that lives above the API.
using RouteInstaller = std::function<void(ApiRouters routers, const std::shared_ptr<ApiState>& state)>;

struct ServiceHooks {
  // An agent token was accepted; `first_use` on the token's first accepted
  // request. Called on the request's thread, no lock held.
  std::function<void(bool first_use)> agent_verified;
  // Velk's name on a token changed (from `previous`: none for its first).
  std::function<void(const std::optional<std::string>& previous, std::string_view name)> velk_named;
  // Run in order each time a server's routers are built.
  std::vector<RouteInstaller> routes;
};

}  // namespace qv::api
