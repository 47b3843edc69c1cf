// Ties the API to the service it runs in: what the API tells the service
// (an agent got through, Velk named itself) and the agent routes of the
// endpoint families that live in the service (service/endpoints/). An
// endpoint family above the API adds its installer here.
#pragma once

#include <memory>

namespace qv::api {
struct ApiState;
}

namespace qv::service {

class ServiceController;

// Once, before the server starts; the hooks hold the controller weakly.
void link_api_to_service(api::ApiState& api, const std::shared_ptr<ServiceController>& controller);

}  // namespace qv::service
