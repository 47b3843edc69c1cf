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
#include "core/api/endpoint_support.h"
#include "core/api/read_file.h"
#include "core/http/query.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"
#include "core/files/guard.h"

namespace qv::api {

struct ApiState;

boost::asio::awaitable<http::Response> read_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface, http::Request& req);
boost::asio::awaitable<http::Response> list_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface, http::Request& req);
boost::asio::awaitable<http::Response> health_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface, http::Request& req);
boost::asio::awaitable<http::Response> agent_fallback_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                              http::Request& req);

// The blocking bodies. Reading and listing get their parameters as the
// handler read them before the permit.
ShortFileAnswer read_file_body(ApiState& state, http::ApiSurface surface, const http::RequestHead& head,
                               const Result<ReadRequest>& req);
http::Response list_directory_body(ApiState& state, http::ApiSurface surface, const http::RequestHead& head,
                                   const http::QueryMap& q);
// `probe`: the request presented the service's own probe credential, in
// force when it arrived (the handler asks before the permit).
http::Response health_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head, bool probe);
http::Response agent_fallback_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head);

// The target of a file request, or the finished refusal: 401
// "unauthorized", 403 "file access denied" (or the read-only text for a
// legacy write), 503 for an offline network folder, 400 for a bad path.
std::expected<files::ResolvedTarget, http::Response> authorize_file_operation(ApiState& state, const Caller& caller,
                                                                 const http::RequestHead& head, std::string_view root,
                                                                 std::string_view path, files::FileOperation op);

}  // namespace qv::api
