/*
 * Builds the router for one listener and serves it until shutdown. Versioned agent routes go into
 * their own router, nested under `/agent/v1` beside the console under `/approval`, while the older
 * `/api` paths sit directly on the root. A gate on the root checks the request's host against the
 * served names and the listening port. Handlers share the API state through shared pointers, so
 * the state lives as long as the router.
 */
#include "core/api/api_server.h"

#include <limits>

#include "core/api/endpoints/client.h"
#include "core/api/endpoints/exec.h"
#include "core/api/endpoints/files.h"
#include "core/api/endpoints/info.h"
#include "core/api/endpoints/legacy.h"
#include "core/api/endpoints/mkdir.h"
#include "core/api/endpoints/write.h"
#include "core/api/api_state.h"
#include "core/api/endpoints/search.h"

namespace qv::api {
namespace {

using Body = boost::asio::awaitable<http::Response> (*)(std::shared_ptr<ApiState>, http::ApiSurface, http::Request&);

// Each call passes its own copy of the state pointer, which the handler's coroutine keeps across
// suspensions. The request goes by reference and must outlive the returned awaitable.
http::Handler bind(std::shared_ptr<ApiState> state, http::ApiSurface surface, Body body) {
  return [state = std::move(state), surface, body](http::Request& req) { return body(state, surface, req); };
}

// The console's own not-found answer, with its fixed security headers.
boost::asio::awaitable<http::Response> approval_not_found(http::Request&) {
  // 11 is Beast's notation for HTTP/1.1; the request, which this handler ignores, does not
  // influence it.
  http::Response r{beast_http::status::not_found, 11};
  r.set(beast_http::field::content_type, "application/json; charset=utf-8");
  r.set(beast_http::field::cache_control, "no-store");
  r.set("referrer-policy", "no-referrer");
  r.set("x-content-type-options", "nosniff");
  r.set("x-frame-options", "DENY");
  r.body() = R"({"error":"not found"})";
  co_return r;
}

// The answer to a request whose Host is not one of ours: before any route,
// authentication or attempt counter.
boost::asio::awaitable<http::Response> misdirected(http::Request& req) {
  http::Response r{beast_http::status::misdirected_request, req.head.version};
  r.set(beast_http::field::content_type, "application/json; charset=utf-8");
  r.set(beast_http::field::cache_control, "no-store");
  r.body() = R"({"error":"misdirected request","message":"the Host header names another server"})";
  co_return r;
}

}  // namespace

// Without a channel there is nothing to wait for and the coroutine finishes at once. The receiver
// is taken by value, so the channel stays alive during the wait.
boost::asio::awaitable<void> serve_agent_api_until_shutdown(ShutdownReceiver shutdown) {
  if (!shutdown.channel) co_return;
  co_await shutdown.channel->async_wait(shutdown.seen);
}

// Allows four characters for each started group of three bytes, the size of padded Base64, plus
// 32768 bytes for the rest of the body. A limit of 10 gives 4 groups, 16 characters and a result
// of 32784.
std::uint64_t write_body_limit(std::uint64_t write_max_bytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing first and adding one for a remainder cannot overflow, whereas rounding up by adding 2
  // beforehand could near the maximum.
  std::uint64_t groups = write_max_bytes / 3 + (write_max_bytes % 3 != 0 ? 1 : 0);
  // This and the next step stop at the maximum instead of wrapping round, so a huge write limit
  // never turns into a tiny body limit.
  std::uint64_t encoded = groups > kMax / 4 ? kMax : groups * 4;
  return encoded > kMax - 32768 ? kMax : encoded + 32768;
}

std::shared_ptr<const http::Router> build_api_router(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                               std::optional<http::Router> console, std::uint16_t loopback_port) {
  using V = beast_http::verb;
  // The nested routes are bound to this fixed surface, while the root's own routes use the
  // `surface` argument. That is how handlers such as `list_handler` serve both families.
  const http::ApiSurface agent = http::ApiSurface::agent;
  using http::ByteCounter, http::FileRoute;
  // The traits mark file routes as current or legacy and choose whether bytes count as read or
  // written; routes without traits get the defaults.
  const http::RouteTraits file_route{FileRoute::yes}, read_route{FileRoute::yes, ByteCounter::read},
      write_route{FileRoute::yes, ByteCounter::written}, legacy_file_route{FileRoute::legacy},
      legacy_read_route{FileRoute::legacy, ByteCounter::read}, legacy_write_route{FileRoute::legacy, ByteCounter::written};
  // Endpoint families above the API add their routes through the
  // service's hooks; unknown paths reach the fallback.
  http::Router agent_router;
  agent_router.route(V::get, "/health", bind(state, agent, &health_handler))
      .route(V::get, "/logs", bind(state, agent, &logs_handler))
      .route(V::get, "/roots", bind(state, agent, &roots_handler))
      .route(V::get, "/locations/desktop", bind(state, agent, &desktop_location_handler), file_route)
      .route(V::get, "/list", bind(state, agent, &list_handler), file_route)
      .route(V::get, "/read", bind(state, agent, &read_handler), read_route)
      .route(V::post, "/write", bind(state, agent, &write_handler), write_route)
      .route(V::post, "/mkdir", bind(state, agent, &mkdir_handler), file_route)
      .route(V::post, "/client/identity", bind(state, agent, &client_identity_handler))
      .route(V::post, "/search", bind(state, agent, &search_handler), file_route)
      .route(V::post, "/exec", bind(state, agent, &exec_handler))
      .route(V::get, "/exec/{job_id}", bind(state, agent, &get_exec_job_handler))
      .route(V::post, "/exec/{job_id}/cancel", bind(state, agent, &cancel_exec_handler))
      .fallback(bind(state, agent, &agent_fallback_handler));

  auto root = std::make_shared<http::Router>();
  // Hooks receive both routers by reference, so they must run before `agent_router` is moved into
  // the root below.
  if (auto hooks = state->service_hooks())
    for (const RouteInstaller& install : hooks->routes) install(ApiRouters{*root, agent_router}, state);

  // Without a console the `/approval` prefix still answers with its own not-found instead of
  // reaching the root's fallback.
  if (!console) {
    console.emplace();
    console->fallback(&approval_not_found);
  }

  root->route(V::get, "/", bind(state, surface, &root_handler))
      .route(V::get, "/api/health", bind(state, surface, &legacy_health_handler))
      .route(V::get, "/api/list", bind(state, surface, &list_handler), legacy_file_route)
      .route(V::get, "/api/read", bind(state, surface, &read_handler), legacy_read_route)
      .route(V::post, "/api/write", bind(state, surface, &write_handler), legacy_write_route)
      .route(V::post, "/api/mkdir", bind(state, surface, &mkdir_handler), legacy_file_route)
      .route(V::post, "/api/rotate-token", bind(state, surface, &rotate_token_handler))
      .fallback(bind(state, surface, &agent_fallback_handler));
  // Both routers are moved from here, so routes for either must be added above.
  root->nest("/agent/v1", std::move(agent_router)).nest("/approval", std::move(*console));
  // Holds its own share of the state, as the gate lives on in the returned router.
  auto admits = [state, loopback_port](const http::RequestHead& head) {
    return state->served_names.accepts(head, loopback_port);
  };
  root->gate(std::move(admits), &misdirected);
  return root;
}

boost::asio::awaitable<Status> api_server_task(boost::asio::ip::tcp::acceptor listener,
                                               std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                               ShutdownReceiver shutdown, http::ServerLimits limits,
                                               std::optional<http::Router> console) {
  boost::system::error_code ec;
  // The port must be read before the listener is moved into the server. If the lookup fails, the
  // router is given port 0.
  const std::uint16_t port = listener.local_endpoint(ec).port();
  auto router = build_api_router(std::move(state), surface, std::move(console), ec ? 0 : port);
  // Captures the receiver by value, so each call starts a wait from its own copy.
  auto stop = [shutdown]() { return serve_agent_api_until_shutdown(shutdown); };
  co_await http::serve_http(std::move(listener), std::move(router), std::move(stop), limits);
  co_return Status{};
}

}  // namespace qv::api
