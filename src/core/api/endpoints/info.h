// The read-only GET endpoints that tell an agent about its own token and
// the service: GET /roots, GET /logs and GET /locations/desktop on the
// agent router. Each waits for a permit of the file-service pool, runs its
// body on the blocking pool holding the access runtime's request gate
// shared, and answers through the finishing step; a request without an
// enabled agent token gets 401 and nothing of the view.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/http/http_types.h"
#include "core/http/surface.h"

namespace qv::api {

struct ApiState;

boost::asio::awaitable<Response> roots_handler(std::shared_ptr<ApiState> state, ApiSurface surface, Request& req);
boost::asio::awaitable<Response> logs_handler(std::shared_ptr<ApiState> state, ApiSurface surface, Request& req);
boost::asio::awaitable<Response> desktop_location_handler(std::shared_ptr<ApiState> state, ApiSurface surface,
                                                          Request& req);

Response roots_blocking(ApiState& state, ApiSurface surface, const RequestHead& head);
// 400 for a bad `kind`, `limit` or `errors_only`.
Response logs_blocking(ApiState& state, ApiSurface surface, const RequestHead& head);
// 403 "file access denied" when no root of the token holds a usable
// Desktop folder.
Response desktop_location_blocking(ApiState& state, ApiSurface surface, const RequestHead& head);

}  // namespace qv::api
