#include "tunnel/tool_report.h"

#include "tunnel/tool_locate.h"

namespace qv {

nlohmann::json find_tunnel_cli(ToolReportCache& cache, bool production,
                               std::chrono::steady_clock::time_point now) {
  using namespace std::chrono_literals;
  std::lock_guard lock(cache.mutex);
  // A stored instant in the future (a clock oddity) also reuses the report.
  if (cache.report && (now - cache.made < 60s || cache.made > now)) return *cache.report;
  nlohmann::json report = nlohmann::json::object();
  report["tailscale"] = locate_tool_executable(TunnelTool::Tailscale).has_value();
  report["cloudflared"] = locate_tool_executable(TunnelTool::Cloudflared).has_value();
  report["simulated"] = !production;
  cache.report = report;
  cache.made = now;
  return report;
}

void clear_tool_report(ToolReportCache& cache) {
  std::lock_guard lock(cache.mutex);
  cache.report.reset();
}

}  // namespace qv
