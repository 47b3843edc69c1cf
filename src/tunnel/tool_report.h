// The tool-availability report that the status record shows under
// "dependencies" and the provider readiness rules read:
// {"cloudflared": found, "simulated": not production, "tailscale": found}.
// The window asks for it often, so a report is reused for 60 s.
#pragma once

#include <nlohmann/json.hpp>

#include "core/controller/tunnel_records.h"

namespace qv {

// Blocking (file-system probes). Concurrent callers wait for one fresh
// report and share it. The tools are looked for in simulated mode too.
nlohmann::json find_tunnel_cli(ToolReportCache& cache, bool production,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Drops the cached report; the next request searches again.
void clear_tool_report(ToolReportCache& cache);

}  // namespace qv
