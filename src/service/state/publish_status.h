// Reading and publishing the service status. Every change of the
// service's state goes through publish_service_status, which replaces the
// status whole, wakes the watchers (window and tray) and writes the change
// to the runtime log at the level of the new health.
#pragma once

#include <cstdint>
#include <string>

#include "core/stores/log_store.h"
#include "core/stores/desktop_state.h"
#include "service/state/service_controller.h"
#include "service/state/service_status.h"
#include "service/state/tunnel_records.h"
#include "core/base/watch.h"

namespace qv::service {

using StatusChannel = Watch<ServiceStatus>;

// The log level of a change line: "info" for Up and the transitional
// states, "warning" for Degraded, "error" for Down and Conflict.
std::string_view status_log_level(ServiceHealth h);

// Builds the new status from the arguments, the tunnel check and the
// desktop state (`desired_enabled`, and the provider kind for
// `cloudflared_running`), replaces the channel's value and wakes its
// watchers. While the entry is unchanged and both it and the API stayed up,
// the results of a public connection test carry over (the test's note
// too). Then writes, category "tunnel", the new note when health or note
// changed, and a warning when Tailscale has just gone out of sync while Up.
// `runtime_log` may be null (nothing is written).
void publish_service_status(StatusChannel& channel, LogStore* runtime_log,
                            const DesktopState& desktop, ServiceHealth health, bool api_up,
                            TunnelCheck check, std::string note, std::uint16_t api_port);

// The same on the live controller: its channel, its runtime log and a copy
// of its desktop state (read lock released at once). Called while the
// caller holds the service lock.
void publish_service_status(ServiceController& controller, ServiceHealth health, bool api_up,
                            TunnelCheck check, std::string note, std::uint16_t api_port);

// A copy of the current status; never waits on the service lock.
inline ServiceStatus current_service_status(const StatusChannel& channel) { return channel.get(); }
inline ServiceStatus current_service_status(const ServiceController& controller) {
  return controller.status_channel.get();
}

}  // namespace qv::service
