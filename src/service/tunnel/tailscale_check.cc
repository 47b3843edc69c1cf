#include "service/tunnel/tailscale_check.h"

#include "core/base/language.h"
#include "service/tunnel/serve_config.h"
#include "service/tunnel/tailscale_status.h"
#include "service/tunnel/tool_locate.h"
#include "service/tunnel/tool_runner.h"
#include "service/tunnel/tool_text.h"

namespace qv::service::tunnel {

namespace {

constexpr Message kNotInstalled{{"未安装 Tailscale", "Tailscale is not installed",
                                 "Tailscale がインストールされていません",
                                 "Tailscale이 설치되어 있지 않습니다"}};
constexpr Message kConfigUnparsable{{
    "Tailscale 状态未知：配置解析失败",
    "Tailscale status unknown: configuration parsing failed",
    "Tailscale の状態が不明です: 設定を解析できませんでした",
    "Tailscale 상태를 알 수 없습니다: 구성 해석에 실패했습니다",
}};
constexpr Message kOfflineOutOfSync{{
    "Tailscale 节点离线，可能无法连接协调服务器；请检查 Tailscale 同步状态和本地代理/VPN 路由规则",
    "The Tailscale node is offline and may be unable to reach the coordination server; check "
    "Tailscale sync status and local proxy/VPN routing rules",
    "Tailscale ノードがオフラインで、コーディネーションサーバーに接続できない可能性があります。"
    "Tailscale の同期状態とローカルのプロキシ/VPN のルーティング規則を確認してください",
    "Tailscale 노드가 오프라인이며 조정 서버에 연결하지 못할 수 있습니다. Tailscale 동기화 상태와 "
    "로컬 프록시/VPN 라우팅 규칙을 확인하세요",
}};
constexpr Message kOffline{{"Tailscale 节点离线", "The Tailscale node is offline",
                            "Tailscale ノードはオフラインです", "Tailscale 노드가 오프라인입니다"}};
constexpr Message kFunnelConfigured{{
    "隧道已配置；公网入口尚未验证",
    "The tunnel is configured; the public origin is not verified yet",
    "トンネルは設定済みです。公開オリジンはまだ検証されていません",
    "터널이 구성되었습니다. 공개 오리진은 아직 확인되지 않았습니다",
}};
constexpr Message kServeInsteadOfFunnel{{
    "HTTPS 端口 {} 已配置为 Tailscale Serve（仅限 tailnet）。如只需在 tailnet 内访问，请在“连接”页面切换到 "
    "Tailscale Serve",
    "HTTPS port {} is already configured with Tailscale Serve (tailnet only). For tailnet-only "
    "access, switch to Tailscale Serve on the Connection page",
    "HTTPS ポート {} はすでに Tailscale Serve（tailnet 内のみ）で設定されています。tailnet 内だけで"
    "使う場合は、［接続］ページで Tailscale Serve に切り替えてください",
    "HTTPS 포트 {}은(는) 이미 Tailscale Serve(tailnet 전용)로 구성되어 있습니다. tailnet 안에서만 "
    "사용하려면 연결 페이지에서 Tailscale Serve로 전환하세요",
}};
constexpr Message kMappingMismatch{{
    "隧道映射与当前 API 不匹配",
    "The tunnel mapping does not match the current API",
    "トンネルのマッピングが現在の API と一致しません",
    "터널 매핑이 현재 API와 일치하지 않습니다",
}};
constexpr Message kFunnelInsteadOfServe{{
    "HTTPS 端口 {} 当前已开启公开的 Tailscale Funnel，与仅限 tailnet 模式不符",
    "HTTPS port {} currently has public Tailscale Funnel on, which does not match tailnet-only mode",
    "HTTPS ポート {} では現在、公開の Tailscale Funnel がオンになっており、tailnet 限定モードと一致しません",
    "HTTPS 포트 {}에 현재 공개 Tailscale Funnel이 켜져 있어 tailnet 전용 모드와 맞지 않습니다",
}};
constexpr Message kServeConfigured{{
    "已配置 tailnet 内转发（未暴露到公网）；连接尚未验证",
    "Tailnet forwarding is configured (not exposed to the public internet); the connection is not "
    "verified yet",
    "tailnet 内の転送は設定済みです（公開インターネットには公開されていません）。接続はまだ検証されていません",
    "tailnet 전달이 구성되었습니다(공용 인터넷에 노출되지 않음). 연결은 아직 확인되지 않았습니다",
}};

}  // namespace

Result<service::TunnelCheck> check_tailscale_serve_state(std::uint16_t local_port, std::uint16_t https_port,
                                                bool funnel) {
  auto tool = locate_tool_executable(TunnelTool::tailscale);
  if (!tool) return fail(localized_text(kNotInstalled));
  const std::string sub = funnel ? "funnel" : "serve";
  auto config_out = run_tool_with_timeout(*tool, {sub, "status", "--json"});
  if (!config_out) return fail(config_out.error());
  auto config = parse_tool_json(*config_out, localized_text(kConfigUnparsable), tool);
  if (!config) return fail(config.error());
  auto status_out = run_tool_with_timeout(*tool, {"status", "--json"});
  if (!status_out) return fail(status_out.error());
  auto status = parse_tool_json(*status_out, localized_text(kNodeStatusUnparsable), tool);
  if (!status) return fail(status.error());

  const nlohmann::json& node = *status;
  bool running = false, online = false;
  if (node.is_object()) {
    auto state = node.find("BackendState");
    running = state != node.end() && state->is_string() && *state == "Running";
    auto self = node.find("Self");
    online = running && self != node.end() && self->is_object() && self->contains("Online") &&
             (*self)["Online"].is_boolean() && (*self)["Online"].get<bool>();
  }
  TailscaleHealth health = classify_tailscale_health(node);
  const bool out_of_sync = health.coordination_issue || (!online && running);

  service::TunnelCheck check;
  check.health_warnings = std::move(health.warnings);
  check.up = funnel ? has_funnel_route_to_us(*config, local_port, https_port)
                    : has_serve_route_to_us(*config, local_port, https_port) &&
                          !port_allows_funnel(*config, https_port);
  check.ready = online;
  check.out_of_sync = out_of_sync;
  if (check.up) check.url = serve_entry_url(*config, local_port, https_port, funnel);

  if (!online && (out_of_sync || !check.health_warnings.empty()))
    check.note = localized_text(kOfflineOutOfSync);
  else if (!online)
    check.note = localized_text(kOffline);
  else if (funnel && check.up)
    check.note = localized_text(kFunnelConfigured);
  else if (funnel && has_serve_route_to_us(*config, local_port, https_port))
    check.note = localize_current(kServeInsteadOfFunnel, https_port);
  else if (funnel)
    check.note = localized_text(kMappingMismatch);
  else if (port_allows_funnel(*config, https_port))
    check.note = localize_current(kFunnelInsteadOfServe, https_port);
  else if (check.up)
    check.note = localized_text(kServeConfigured);
  else
    check.note = localized_text(kMappingMismatch);
  return check;
}

}  // namespace qv::service::tunnel
