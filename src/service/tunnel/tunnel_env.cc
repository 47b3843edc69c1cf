#include "service/tunnel/tunnel_env.h"

#include "core/stores/log_records.h"

namespace qv::service::tunnel {

void TunnelEnvironment::publish(service::ServiceHealth health, bool api_up, service::TunnelCheck check,
                                std::string note, std::uint16_t api_port) const {
  if (!status) return;
  if (served_names) served_names->set_published_entry(check.url);
  publish_service_status(*status, runtime_log, desktop_state(), health, api_up, std::move(check),
                         std::move(note), api_port);
}

void TunnelEnvironment::log(std::string_view level, std::string_view message) const {
  if (runtime_log) stores::write_log(*runtime_log, stores::LogCategory::tunnel, level, message);
}

TunnelEnvironment tunnel_environment(service::ServiceController& controller) {
  TunnelEnvironment env;
  env.desktop_state = [&controller] { return controller.desktop_state.copy(); };
  env.status = &controller.status_channel;
  env.runtime_log = controller.runtime_log.get();
  env.tool_report = &controller.dependency_cache;
  if (controller.api_state) env.served_names = &controller.api_state->served_names;
  return env;
}

}  // namespace qv::service::tunnel
