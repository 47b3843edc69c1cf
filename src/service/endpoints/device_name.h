// POST /agent/v1/device-name/confirm: the Velk application confirms that it
// took the user's device rename over. Any enabled agent token may confirm;
// runs on the file-service pool.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/api/auth.h"
#include "core/api/service_hooks.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"

namespace qv::api {
struct ApiState;
}

namespace qv::service {

class ServiceController;

// 200 {"confirmed":true} for the current update; 409
// "device_name_update_not_current" for another or none; 503
// "device_name_confirmation_unavailable" when the controller is gone or
// the desktop state cannot be saved.
api::Response confirm_device_name_blocking(api::ApiState& state, const std::shared_ptr<ServiceController>& controller,
                                           api::Caller& caller, const api::RequestHead& head,
                                           const std::string& update_id);

// The route on the agent router, reaching the controller through a weak
// reference.
api::RouteInstaller device_name_routes(std::weak_ptr<ServiceController> controller);

}  // namespace qv::service
