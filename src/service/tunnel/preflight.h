// Whether Tailscale on this computer is ready for Serve or Funnel, and if
// not what is missing: the tool, the sign-in, the link to the coordination
// server, or HTTPS certificates. Reads only the node status ("status
// --json") and changes nothing. Answers are kept in the controller's
// preflight cache: 30 s when ready, 10 s otherwise.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace qv::service {
class ServiceController;
}

namespace qv::service::tunnel {

// "not_installed", "logged_out", "out_of_sync", "https_disabled", "ready",
// "unknown".
enum class PreflightState { not_installed, logged_out, out_of_sync, https_disabled, ready, unknown };

// The answer {state, backend_state, health_warnings, coordination_issue,
// checked_at} for a located tool whose node status is `status` (none: the
// run failed or printed no JSON), or for a tool that was not found.
nlohmann::ordered_json preflight_answer(bool installed, const std::optional<nlohmann::json>& status,
                                        const std::string& checked_at);

// The window command's body. Null with simulated tunnels (outside
// production); `force` empties the tunnel caches first. Blocking (runs
// the tool).
nlohmann::ordered_json check_tailscale_preflight(service::ServiceController& c, bool force);

}  // namespace qv::service::tunnel
