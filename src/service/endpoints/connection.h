// The agent's connection routes: GET /agent/v1/connection (how the
// connector is published and what a switch may ask for), POST
// /agent/v1/connection/switch-request (ask for a switch) and GET
// /agent/v1/connection/switch-request/{id} (follow one of one's own
// requests). They reach the service through a weak reference to the
// controller and run their work on the blocking pool under a file-service
// permit.
#pragma once

#include <memory>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/api/service_hooks.h"
#include "core/http/http_types.h"
#include "core/http/router.h"
#include "core/http/surface.h"
#include "service/provider_switch/registry.h"

namespace qv::api {
struct ApiState;
}

namespace qv::service {

class ServiceController;

inline constexpr std::uint64_t kSwitchRequestBodyLimit = 4096;

// The POST body: {provider, https_port?, reason} with nothing else, or the
// array [provider, port or null, reason]; none for anything else. (A
// member given twice is refused by the handler, which sees the text.)
std::optional<provider_switch::SwitchRequestInput> decode_switch_request(const nlohmann::json& v);

// The GET /connection body (members alphabetical).
nlohmann::json connection_state_response(ServiceController& c);

using ControllerRef = std::weak_ptr<ServiceController>;

boost::asio::awaitable<http::Response> handle_switch_request(std::shared_ptr<api::ApiState> state, ControllerRef controller,
                                                            http::ApiSurface surface, http::Request& req);
boost::asio::awaitable<http::Response> handle_switch_status(std::shared_ptr<api::ApiState> state, ControllerRef controller,
                                                           http::ApiSurface surface, http::Request& req);
boost::asio::awaitable<http::Response> handle_connection_state(std::shared_ptr<api::ApiState> state, ControllerRef controller,
                                                              http::ApiSurface surface, http::Request& req);

// The three routes on the agent router (paths below "/agent/v1"); a
// controller gone answers 503.
api::RouteInstaller connection_routes(ControllerRef controller);

}  // namespace qv::service
