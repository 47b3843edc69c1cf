// The health of a Tailscale Funnel or Serve entry as the local node sees
// it: is the node signed in and online, in touch with the coordination
// server, and does its forwarding configuration still carry a rule of the
// right kind from the HTTPS port to the local API. Only observes.
#pragma once

#include <cstdint>

#include "service/state/tunnel_records.h"
#include "core/base/result.h"

namespace qv::service::tunnel {

// Runs `tailscale` twice (forwarding status, then node status; 15 s each).
// Blocking. Failures: "Tailscale is not installed", the runner's text, or
// a parse failure of either output.
Result<service::TunnelCheck> check_tailscale_serve_state(std::uint16_t local_port, std::uint16_t https_port,
                                                bool funnel);

}  // namespace qv::service::tunnel
