/*
 * Reports which tunnel tools are installed, from a cached answer where it is fresh enough, and
 * empties that cache on request. Probing and clearing take the same lock, so a clear never falls
 * between a probe and the storing of its result.
 */
#include "service/tunnel/tool_report.h"

#include "service/tunnel/tool_locate.h"

namespace qv::service::tunnel {

nlohmann::ordered_json find_tunnel_cli(MutexGuarded<service::DependencyCache>& cache, bool production,
                                       SystemTime now) {
  using namespace std::chrono_literals;
  auto c = cache.lock();
  // A report built at 12:00:00 is reused at 12:00:59 and rebuilt at 12:01:00. After the clock is
  // set back, the stamp lies in the future and the report stays in use.
  if (c->value && c->built_at && (now - *c->built_at < 60s || *c->built_at > now)) return *c->value;
  const bool tailscale = locate_tool_executable(TunnelTool::tailscale).has_value();
  const bool cloudflared = locate_tool_executable(TunnelTool::cloudflared).has_value();
  // Keys in alphabetical order, as the report has always been written.
  nlohmann::ordered_json report;
  report["cloudflared"] = cloudflared;
  report["simulated"] = !production;
  report["tailscale"] = tailscale;
  c->value = report;
  c->built_at = now;
  return report;
}

nlohmann::ordered_json find_tunnel_cli(service::ServiceController& controller) {
  return find_tunnel_cli(controller.dependency_cache, controller.home.production());
}

void clear_tunnel_status_cache(MutexGuarded<service::DependencyCache>& cache) {
  auto c = cache.lock();
  c->value.reset();
  c->built_at.reset();
}

void clear_tunnel_status_cache(service::ServiceController& controller) {
  clear_tunnel_status_cache(controller.dependency_cache);
  // Taken after the call above has released the other cache, so the two locks are never held
  // together.
  auto preflight = controller.preflight_cache.lock();
  preflight->answer.reset();
}

}  // namespace qv::service::tunnel
