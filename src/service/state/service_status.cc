#include "service/state/service_status.h"

namespace qv::service {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view service_health_name(ServiceHealth h) {
  switch (h) {
    case ServiceHealth::up: return "Up";
    case ServiceHealth::degraded: return "Degraded";
    case ServiceHealth::down: return "Down";
    case ServiceHealth::paused: return "Paused";
    case ServiceHealth::unknown: return "Unknown";
    case ServiceHealth::starting: return "Starting";
    case ServiceHealth::stopping: return "Stopping";
    case ServiceHealth::conflict: return "Conflict";
  }
  return "Unknown";
}

nlohmann::ordered_json service_status_json(const ServiceStatus& s) {
  nlohmann::ordered_json j;
  j["health"] = service_health_name(s.health);
  j["api_up"] = s.api_up;
  j["funnel_up"] = s.funnel_up;
  j["url"] = or_null(s.url);
  j["enabled"] = s.enabled;
  j["last_check"] = s.last_check;
  j["note"] = s.note;
  j["api_port"] = s.api_port;
  j["cloudflared_running"] = or_null(s.cloudflared_running);
  if (s.cloudflare_diagnostic) {
    nlohmann::ordered_json d;
    d["message"] = s.cloudflare_diagnostic->message;
    d["time"] = s.cloudflare_diagnostic->time;
    j["cloudflare_diagnostic"] = std::move(d);
  } else {
    j["cloudflare_diagnostic"] = nullptr;
  }
  j["agent_probe_at"] = or_null(s.agent_probe_at);
  j["public_verified"] = or_null(s.public_verified);
  j["agent_public_verified"] = or_null(s.agent_public_verified);
  j["agent_probe_inconclusive"] = s.agent_probe_inconclusive;
  j["agent_peer_verified_at"] = or_null(s.agent_peer_verified_at);
  j["tailscale_out_of_sync"] = s.tailscale_out_of_sync;
  j["tailscale_health"] = s.tailscale_health;
  j["effective_https_port"] = or_null(s.effective_https_port);
  j["relocated_from"] = or_null(s.relocated_from);
  return j;
}

Result<std::string> service_status_to_json(const ServiceStatus& s) {
  try {
    return service_status_json(s).dump();
  } catch (const nlohmann::json::exception& e) {
    // Texts that are not UTF-8 cannot be serialized.
    return fail(e.what());
  }
}

}  // namespace qv::service
