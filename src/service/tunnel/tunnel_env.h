// What the tunnel operations use of the live service controller: the
// desktop state (read as a copy), the status channel they publish to, the
// runtime log, the cached tool report and the names the API serves. Tests
// build one over fakes.
#pragma once

#include <functional>

#include "core/http/served_names.h"
#include "core/stores/log_store.h"
#include "core/stores/desktop_state.h"
#include "service/state/service_controller.h"
#include "service/state/tunnel_records.h"
#include "service/state/publish_status.h"

namespace qv::service::tunnel {

struct TunnelEnvironment {
  std::function<stores::DesktopState()> desktop_state;  // a copy taken under the read lock
  service::StatusChannel* status = nullptr;
  stores::LogStore* runtime_log = nullptr;  // null: nothing is logged
  MutexGuarded<service::DependencyCache>* tool_report = nullptr;
  // The names the API answers to: each publish sets the entry it carries
  // before the status shows it. Null: no server to tell.
  http::ServedNames* served_names = nullptr;

  void publish(service::ServiceHealth health, bool api_up, service::TunnelCheck check, std::string note,
               std::uint16_t api_port) const;
  // A "tunnel" record; nothing without a runtime log.
  void log(std::string_view level, std::string_view message) const;
};

// The environment of the live controller (which must outlive it).
TunnelEnvironment tunnel_environment(service::ServiceController& controller);

}  // namespace qv::service::tunnel
