// The server task of the local HTTP API: the agent router under
// "/agent/v1", the approval console under "/approval" and the root router
// with the legacy "/api" routes, served on a listener bound to 127.0.0.1
// until the supervisor's stop channel changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/http/router.h"
#include "core/http/server.h"
#include "core/http/surface.h"
#include "core/base/result.h"
#include "core/base/watch.h"

namespace qv::api {

struct ApiState;

// The receiving end of the supervisor's stop channel (the service's
// ServerShutdown): the channel and the version the receiver has seen. Any
// later version, whatever the value, and the channel's closing (the
// sender dropped) stop the server.
struct ShutdownReceiver {
  std::shared_ptr<Watch<bool>> channel;
  std::uint64_t seen = 0;
};

// Completes once, on the first change the receiver has not seen.
boost::asio::awaitable<void> serve_agent_api_until_shutdown(ShutdownReceiver shutdown);

// The write body limit: `write_max_bytes` in padded base64 plus 32,768,
// saturating (14,013,784 with the shipped 10,485,760).
std::uint64_t write_body_limit(std::uint64_t write_max_bytes);

// The three routers joined into one. `console` is the approval console's
// router; without one, every path below "/approval" gets the console's
// not-found answer. A request whose Host names neither 127.0.0.1 nor
// localhost with `loopback_port` nor the published name
// (ApiState::served_names) is answered 421 {"error":"misdirected request"}
// before any route.
std::shared_ptr<const http::Router> build_api_router(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                               std::optional<http::Router> console = std::nullopt,
                                               std::uint16_t loopback_port = 0);

// Serves until shutdown; succeeds after an orderly stop. `console` as for
// build_api_router.
boost::asio::awaitable<Status> api_server_task(boost::asio::ip::tcp::acceptor listener,
                                               std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                               ShutdownReceiver shutdown, http::ServerLimits limits = {},
                                               std::optional<http::Router> console = std::nullopt);

}  // namespace qv::api
