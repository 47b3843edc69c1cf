#include "service/state/publish_status.h"

#include "core/stores/log_records.h"
#include "core/base/language.h"
#include "core/base/time.h"

namespace qv::service {

namespace {

constexpr Message kOutOfSyncWithWarning{{
    "Tailscale 似乎与其协调服务器不同步（{}）；请检查本地代理/VPN 路由规则",
    "Tailscale appears out of sync with its coordination server ({}); check local proxy/VPN routing "
    "rules",
    "Tailscale がコーディネーションサーバーと同期していないようです（{}）。ローカルのプロキシ/VPN "
    "のルーティング規則を確認してください",
    "Tailscale이 조정 서버와 동기화되지 않은 것 같습니다({}). 로컬 프록시/VPN 라우팅 규칙을 확인하세요",
}};
constexpr Message kOutOfSync{{
    "Tailscale 似乎与其协调服务器不同步；请检查 Tailscale 状态和本地代理/VPN 路由规则",
    "Tailscale appears out of sync with its coordination server; check Tailscale status and local "
    "proxy/VPN routing rules",
    "Tailscale がコーディネーションサーバーと同期していないようです。Tailscale の状態とローカルの"
    "プロキシ/VPN のルーティング規則を確認してください",
    "Tailscale이 조정 서버와 동기화되지 않은 것 같습니다. Tailscale 상태와 로컬 프록시/VPN 라우팅 "
    "규칙을 확인하세요",
}};

// The published entry is the same one, and both it and the API were and
// are up: a connection test's verdict about it still holds.
bool same_live_entry(const ServiceStatus& a, const ServiceStatus& b) {
  return a.api_up && a.funnel_up && b.api_up && b.funnel_up && a.url == b.url &&
         a.api_port == b.api_port && a.health == b.health && a.enabled == b.enabled &&
         a.effective_https_port == b.effective_https_port && a.relocated_from == b.relocated_from;
}

}  // namespace

std::string_view status_log_level(ServiceHealth h) {
  switch (h) {
    case ServiceHealth::up: return "info";
    case ServiceHealth::degraded: return "warning";
    case ServiceHealth::down:
    case ServiceHealth::conflict: return "error";
    case ServiceHealth::paused:
    case ServiceHealth::unknown:
    case ServiceHealth::starting:
    case ServiceHealth::stopping: return "info";
  }
  return "info";
}

void publish_service_status(StatusChannel& channel, LogStore* runtime_log,
                            const DesktopState& desktop, ServiceHealth health, bool api_up,
                            TunnelCheck check, std::string note, std::uint16_t api_port) {
  ServiceStatus next;
  next.health = health;
  next.api_up = api_up;
  next.note = std::move(note);
  next.api_port = api_port;
  next.last_check = now_rfc3339_utc();
  next.enabled = desktop.desired_enabled;
  next.funnel_up = check.up && check.ready;
  if (desktop.provider.kind == TunnelProvider::cloudflare_named) next.cloudflared_running = check.up;
  next.url = std::move(check.url);
  next.effective_https_port = check.effective_https_port;
  next.relocated_from = check.relocated_from;
  next.tailscale_health = std::move(check.health_warnings);
  if (check.failure)
    next.cloudflare_diagnostic = CloudflareDiagnostic{check.failure->message, check.failure->at};
  next.tailscale_out_of_sync = check.out_of_sync;

  std::optional<std::string> change_line;
  std::optional<std::string> warning;
  channel.modify([&](ServiceStatus& current) {
    if (same_live_entry(current, next)) {
      next.public_verified = current.public_verified;
      next.agent_public_verified = current.agent_public_verified;
      next.agent_probe_inconclusive = current.agent_probe_inconclusive;
      next.agent_probe_at = current.agent_probe_at;
      next.agent_peer_verified_at = current.agent_peer_verified_at;
      if (current.public_verified) next.note = current.note;
    }
    if (!current.tailscale_out_of_sync && next.tailscale_out_of_sync && next.health == ServiceHealth::up) {
      const auto& w = next.tailscale_health;
      warning = !w.empty() && !w.front().empty() ? localize_current(kOutOfSyncWithWarning, w.front())
                                                 : localized_text(kOutOfSync);
    }
    if (current.health != next.health || current.note != next.note) change_line = next.note;
    current = std::move(next);
  });
  if (!runtime_log) return;
  if (change_line) write_log(*runtime_log, LogCategory::tunnel, status_log_level(health), *change_line);
  if (warning) write_log(*runtime_log, LogCategory::tunnel, "warning", *warning);
}

void publish_service_status(ServiceController& controller, ServiceHealth health, bool api_up,
                            TunnelCheck check, std::string note, std::uint16_t api_port) {
  publish_service_status(controller.status_channel, controller.runtime_log.get(),
                         controller.desktop_state.copy(), health, api_up, std::move(check),
                         std::move(note), api_port);
}

}  // namespace qv::service
