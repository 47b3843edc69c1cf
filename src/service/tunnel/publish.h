// Publishing the local service through the chosen tunnel provider:
// Tailscale Funnel or Serve (a background forwarding rule of the node,
// created or adopted, recorded in the ownership record) or a Cloudflare
// named tunnel (a cloudflared child owned by the service).
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/stores/desktop_state.h"
#include "service/state/service_runtime.h"
#include "service/state/tunnel_records.h"
#include "core/base/result.h"
#include "service/tunnel/tunnel_env.h"

namespace qv::service::tunnel {

// Funnel: HTTPS port 443, 8443 or 10000. Serve: any port but 0.
// Cloudflare: a tunnel id of 1 to 100 ASCII letters, digits, "-" and "_"
// that does not begin with "-" (it is passed on cloudflared's command
// line), and a host name of dot-separated labels (1 to 63 letters, digits
// and "-", no "-" at either end), at least one dot, at most 253 bytes.
// Localized refusals; no side effects.
Status validate_provider_settings(const stores::ProviderSettings& settings);

// The HTTPS port to use when the configured one is taken: the first
// candidate the takeover check does not refuse. Funnel tries the
// configured port (when valid), then 443, 8443, 10000; Serve the
// configured port and the next nine (never 443 unless configured, never
// above 65535).
Result<std::uint16_t> relocate_https_port(const nlohmann::json& config, std::uint16_t api_port,
                                          std::uint16_t https_port, bool funnel);

// Starts, adopts or keeps the tunnel of the configured provider and
// publishes the status. `previous` is the caller's latest tunnel check.
// The caller holds the service lock. Blocking: tool runs (up to 90 s for
// the forwarding change), probes and a readiness wait of up to 3 s.
// Success: a status was published from a tunnel check. Failure: the
// failure status was published ("The local API is healthy; the tunnel is
// unavailable: ..."), and the raw text is returned.
Status start_tunnel(const Result<service::TunnelCheck>& previous, const TunnelEnvironment& env,
                    service::ServiceRuntime& rt, bool keep_https_port);

}  // namespace qv::service::tunnel
