// POST /mkdir (agent surface) and POST /api/mkdir (legacy surface): a
// folder below a root the caller may write to, created with every missing
// parent. Folders are created one component at a time below the root's
// verified handle, never through a link; a folder that exists already, or
// that another request creates at the same moment, is success.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/api/auth.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"

namespace qv::api {

struct ApiState;

inline constexpr std::uint64_t kMkdirBodyLimit = 32'768;

boost::asio::awaitable<Response> mkdir_handler(std::shared_ptr<ApiState> state, ApiSurface surface, Request& req);

// The blocking body, given the admitted JSON value: `root` and `path`
// (a missing or non-string member is the empty text, and the
// authorization decides).
Response mkdir_blocking(ApiState& state, Caller& caller, const RequestHead& head, const nlohmann::json& body);

}  // namespace qv::api
