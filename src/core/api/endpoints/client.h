// What the Velk application tells the connector about itself on the agent
// surface: POST /client/identity (the display name stored on its token)
// and POST /device-name/confirm (that it took the user's device rename
// over). Both run on the file-service pool.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/http/http_types.h"
#include "core/http/surface.h"

namespace qv {
struct ApiState;
}

namespace qv::api {

inline constexpr std::uint64_t kClientBodyLimit = 512;
inline constexpr std::size_t kDeviceNameUpdateIdBytes = 43;

boost::asio::awaitable<Response> handle_client_identity(std::shared_ptr<ApiState> state, ApiSurface surface,
                                                        Request& req);
boost::asio::awaitable<Response> handle_confirm_device_name(std::shared_ptr<ApiState> state, ApiSurface surface,
                                                            Request& req);

// {"changed","name","ok":true,"previous_name"}; 400 with the validation's
// text, 429 after five updates of the token within a minute, 401 for a
// token gone meanwhile, 500 "failed to save client identity". A changed
// name is noted in the runtime log and refreshes the window.
Response update_client_identity_blocking(ApiState& state, ApiSurface surface, const RequestHead& head,
                                         const std::string& name);

// 200 {"confirmed":true} for the current update; 409
// "device_name_update_not_current" for another or none; 503
// "device_name_confirmation_unavailable" without a controller or when the
// desktop state cannot be saved. Any enabled agent token may confirm.
Response confirm_device_name_blocking(ApiState& state, ApiSurface surface, const RequestHead& head,
                                      const std::string& update_id);

}  // namespace qv::api
