// Whether a switch target could be used on this computer at all: the
// tailscale and cloudflared tools located, and usable Cloudflare
// named-tunnel settings saved; and the two refusal bodies that tell the
// assistant what the user has to set up locally (English, for the agent).
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "core/stores/desktop_state.h"
#include "service/provider_switch/registry.h"

namespace qv::service {
class ServiceController;
}

namespace qv::service::provider_switch {

// The current provider's tunnel and host name when it is the Cloudflare
// named tunnel, else `saved_cloudflare`; trimmed, and only when they pass
// the provider validation.
std::optional<stores::SavedCloudflareSettings> saved_cloudflare_settings(const stores::DesktopState& desktop);

// From the tool report (up to 60 s old); with simulated adapters (outside
// production) both tools count as present. Blocking (may look at disk).
ReadinessFlags provider_readiness_flags(ServiceController& c, const stores::DesktopState& desktop);
// The same rules over a report already taken.
ReadinessFlags readiness_from_report(const nlohmann::ordered_json& report, bool simulated,
                                     const stores::DesktopState& desktop);

// The 409 bodies, keys alphabetical.
nlohmann::json tailscale_not_ready_body();
nlohmann::json cloudflare_not_configured_body(bool cloudflared_cli_ready);

}  // namespace qv::service::provider_switch
