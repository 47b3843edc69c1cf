// The read-only GET endpoints of this road: reading, listing and the
// health check, and the fallback that answers every path and method no
// route serves.
//
// Each handler waits for a permit of its pool (reading and listing draw on
// the file-operation pool, health on the file-service pool), runs its body
// on the blocking pool and returns what the body built; every body answer
// passes through the finishing step. Bodies hold the access runtime's
// request gate shared for their whole run, so a change of tokens or file
// access waits for them.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/api/auth.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"
#include "core/files/guard.h"

namespace qv::api {

struct ApiState;

boost::asio::awaitable<Response> read_handler(std::shared_ptr<ApiState> state, ApiSurface surface, Request& req);
boost::asio::awaitable<Response> list_handler(std::shared_ptr<ApiState> state, ApiSurface surface, Request& req);
boost::asio::awaitable<Response> health_handler(std::shared_ptr<ApiState> state, ApiSurface surface, Request& req);
boost::asio::awaitable<Response> handle_agent_fallback(std::shared_ptr<ApiState> state, ApiSurface surface,
                                                       Request& req);

// The blocking bodies.
Response read_file_blocking(ApiState& state, ApiSurface surface, const RequestHead& head);
Response list_directory_blocking(ApiState& state, ApiSurface surface, const RequestHead& head);
Response health_blocking(ApiState& state, ApiSurface surface, const RequestHead& head);
Response agent_fallback_blocking(ApiState& state, ApiSurface surface, const RequestHead& head);

// The target of a file request, or the finished refusal: 401
// "unauthorized", 403 "file access denied" (or the read-only text for a
// legacy write), 503 for an offline network folder, 400 for a bad path.
std::expected<ResolvedTarget, Response> authorize_file_operation(ApiState& state, const Caller& caller,
                                                                 const RequestHead& head, std::string_view root,
                                                                 std::string_view path, FileOperation op);

}  // namespace qv::api
