// POST /write (agent surface) and POST /api/write (legacy surface): one
// file below an authorized root created or replaced with content sent as
// text or base64, never written in place (core/files/replace_file.h). On
// the agent surface a write may be made conditional on the file's current
// `edit_version` and answers the new content's one.
//
// Locks, in this order: a permit of the file-operation pool, the access
// runtime's request gate (shared), on the legacy surface the legacy token
// gate (shared), then the edit lock: exclusive for a write with a version
// check, from before the check to the rename, so no write through the API
// slips in between; shared for every other write.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/api/auth.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"

namespace qv::api {

struct ApiState;

boost::asio::awaitable<Response> write_handler(std::shared_ptr<ApiState> state, ApiSurface surface, Request& req);

// The blocking body, given the admitted JSON value.
Response write_file_blocking(ApiState& state, Caller& caller, const RequestHead& head, const nlohmann::json& body);

// The bytes of base64 content (text content is written as it is):
// standard padded base64 with every ASCII white-space byte removed first
// (strict: "=" only at the end, zero unused bits). None for bad base64.
std::optional<std::string> decode_base64_content(std::string_view content);

// "sha256-" (lower case) and 64 hexadecimal digits of either case.
bool parse_edit_version(std::string_view text);

}  // namespace qv::api
