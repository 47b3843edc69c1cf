#include "service/api_link.h"

#include "core/api/api_state.h"
#include "service/endpoints/device_name.h"
#include "service/state/velk_notice.h"
#include "service/endpoints/connection.h"

namespace qv::service {

void link_api_to_service(api::ApiState& api, const std::shared_ptr<ServiceController>& controller) {
  std::weak_ptr<ServiceController> weak = controller;
  api::ServiceHooks hooks;
  hooks.agent_verified = [weak](bool first_use) {
    if (auto c = weak.lock()) publish_verified_agent(*c, first_use);
  };
  hooks.velk_named = [weak](const std::optional<std::string>& previous, std::string_view name) {
    if (auto c = weak.lock()) notify_velk_connected(*c, previous, name);
  };
  hooks.routes.push_back(device_name_routes(weak));
  hooks.routes.push_back(connection_routes(weak));
  api.attach_service_hooks(std::move(hooks));
}

}  // namespace qv::service
