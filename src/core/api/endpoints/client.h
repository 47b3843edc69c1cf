// What the Velk application tells the connector about itself on the agent
// surface: POST /client/identity (the display name stored on its token).
// POST /device-name/confirm, which needs the service's desktop record,
// lives with the service (service/endpoints/device_name.h) and shares the
// body helpers here. Both run on the file-service pool.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>

#include "core/api/auth.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"

namespace qv::api {

struct ApiState;

inline constexpr std::uint64_t kClientBodyLimit = 512;
inline constexpr std::size_t kDeviceNameUpdateIdBytes = 43;

boost::asio::awaitable<http::Response> client_identity_handler(std::shared_ptr<ApiState> state,
                                                               http::ApiSurface surface, http::Request& req);

// The string member `key` of an admitted value, when it is one.
std::optional<std::string> string_member(const nlohmann::json& value, const char* key);

// A 400 {"error": error} of the request's own shape, answered like an
// admission failure. Not a coroutine: g++ 12 mishandles temporaries passed
// by value to one.
boost::asio::awaitable<http::Response> refuse_body(std::shared_ptr<ApiState> state, Caller caller,
                                             const http::RequestHead& head, std::string error);

// {"changed","name","ok":true,"previous_name"}; 400 with the validation's
// text, 429 after five updates of the token within a minute, 401 for a
// token gone meanwhile, 500 "failed to save client identity". A changed
// name is noted in the runtime log and refreshes the window.
http::Response update_client_identity_blocking(ApiState& state, Caller& caller, const http::RequestHead& head,
                                         const std::string& name);

}  // namespace qv::api
