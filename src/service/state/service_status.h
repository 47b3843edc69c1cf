// The published connection status: one record shown everywhere (window,
// tray, the agent's connection endpoint, the connection test), held in the
// controller's status channel and replaced whole by each publish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace qv::service {

enum class ServiceHealth : std::uint8_t { up, degraded, down, paused, unknown, starting, stopping, conflict };

// "Up", "Degraded", ... as written in JSON.
std::string_view service_health_name(ServiceHealth h);

struct CloudflareDiagnostic {
  std::string message;
  std::string time;
  bool operator==(const CloudflareDiagnostic&) const = default;
};

// Members in JSON key order; every key is always written, null where absent.
struct ServiceStatus {
  ServiceHealth health = ServiceHealth::unknown;
  bool api_up = false;
  bool funnel_up = false;  // the tunnel check said up and ready, for every provider
  std::optional<std::string> url;
  bool enabled = false;  // desired_enabled when published
  std::string last_check;
  std::string note;
  std::uint16_t api_port = 0;
  std::optional<bool> cloudflared_running;  // cloudflare_named only
  std::optional<CloudflareDiagnostic> cloudflare_diagnostic;
  std::optional<std::string> agent_probe_at;
  std::optional<bool> public_verified;
  std::optional<bool> agent_public_verified;
  bool agent_probe_inconclusive = false;
  std::optional<std::string> agent_peer_verified_at;
  bool tailscale_out_of_sync = false;
  std::vector<std::string> tailscale_health;
  std::optional<std::uint16_t> effective_https_port;
  std::optional<std::uint16_t> relocated_from;
  bool operator==(const ServiceStatus&) const = default;
};

// The 19 keys in order.
nlohmann::ordered_json service_status_json(const ServiceStatus& s);
// Compact JSON text of the record (the answer of get_status and
// toggle_connection).
Result<std::string> service_status_to_json(const ServiceStatus& s);

}  // namespace qv::service
