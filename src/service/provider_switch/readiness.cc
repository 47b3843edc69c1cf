#include "service/provider_switch/readiness.h"

#include "core/base/text.h"
#include "service/state/service_controller.h"
#include "service/tunnel/publish.h"
#include "service/tunnel/tool_report.h"

namespace qv::service::provider_switch {

std::optional<stores::SavedCloudflareSettings> saved_cloudflare_settings(const stores::DesktopState& desktop) {
  stores::SavedCloudflareSettings s;
  if (desktop.provider.kind == stores::TunnelProvider::cloudflare_named) {
    s = {desktop.provider.tunnel_id, desktop.provider.hostname};
  } else if (desktop.saved_cloudflare) {
    s = *desktop.saved_cloudflare;
  } else {
    return std::nullopt;
  }
  s.tunnel_id = std::string(trim_white_space(s.tunnel_id));
  s.hostname = std::string(trim_white_space(s.hostname));
  if (!tunnel::validate_provider_settings({stores::TunnelProvider::cloudflare_named, s.tunnel_id, s.hostname, 443}))
    return std::nullopt;
  return s;
}

ReadinessFlags readiness_from_report(const nlohmann::ordered_json& report, bool simulated,
                                     const stores::DesktopState& desktop) {
  ReadinessFlags f;
  auto found = [&](const char* key) {
    if (!report.is_object()) return false;
    auto it = report.find(key);
    return it != report.end() && it->is_boolean() && it->get<bool>();
  };
  f.tailscale_cli_ready = simulated || found("tailscale");
  f.cloudflared_cli_ready = simulated || found("cloudflared");
  f.cloudflare_configured = f.cloudflared_cli_ready && saved_cloudflare_settings(desktop).has_value();
  return f;
}

ReadinessFlags provider_readiness_flags(ServiceController& c, const stores::DesktopState& desktop) {
  return readiness_from_report(tunnel::find_tunnel_cli(c), !c.home.production(), desktop);
}

nlohmann::json tailscale_not_ready_body() {
  return {{"error", "tailscale_not_ready"},
          {"manual_setup_required", true},
          {"message",
           "Tailscale CLI is not installed or not detected on this computer. Ask the user to install and sign "
           "in to Tailscale locally before switching."},
          {"steps",
           {"Install Tailscale on this computer and sign in.",
            "Ensure MagicDNS and HTTPS Certificates are enabled in the Tailscale admin console (DNS page).",
            "For Tailscale Funnel (public HTTPS), also ensure Funnel is enabled in the Tailnet ACL policy.",
            "Retry switching after Tailscale is ready."}},
          {"tailscale_cli_ready", false}};
}

nlohmann::json cloudflare_not_configured_body(bool cloudflared_cli_ready) {
  return {{"cloudflared_cli_ready", cloudflared_cli_ready},
          {"error", "cloudflare_not_configured"},
          {"manual_setup_required", true},
          {"message",
           "Cloudflare Named Tunnel is not configured on this computer. Guide the user to configure it locally "
           "in Quorvane (Connection tab); never ask the user to send Cloudflare credentials or tokens in chat."},
          {"steps",
           {"Install cloudflared on this computer if it is not installed yet.",
            "Open Quorvane -> Connection -> Connection method, and choose Cloudflare Named Tunnel.",
            "Use the local Named Tunnel wizard in Quorvane to authorize in the browser (cloudflared tunnel "
            "login), choose or create a tunnel, enter your hostname, and bind DNS.",
            "Click Apply and Switch locally in Quorvane, then update the Custom Connector HTTPS base URL in "
            "Velk."}}};
}

}  // namespace qv::service::provider_switch
