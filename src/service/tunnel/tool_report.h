// The tool-availability report that the status record shows under
// "dependencies" and the provider readiness rules read:
// {"cloudflared": found, "simulated": not production, "tailscale": found}.
// The window asks for it often, so a report is reused for 60 s.
#pragma once

#include <nlohmann/json.hpp>

#include "service/state/service_controller.h"
#include "core/base/guarded.h"
#include "core/base/time.h"

namespace qv::service::tunnel {

// Blocking (file-system probes). Concurrent callers wait for one fresh
// report and share it; a report younger than 60 s (or stamped in the
// future) is reused. The tools are looked for in simulated mode too.
nlohmann::ordered_json find_tunnel_cli(MutexGuarded<service::DependencyCache>& cache, bool production,
                                       SystemTime now = std::chrono::system_clock::now());
nlohmann::ordered_json find_tunnel_cli(service::ServiceController& controller);

// Empties the cached tunnel results (the tool report), so that the next
// request looks again. Takes no other lock.
void clear_tunnel_status_cache(MutexGuarded<service::DependencyCache>& cache);
void clear_tunnel_status_cache(service::ServiceController& controller);

}  // namespace qv::service::tunnel
