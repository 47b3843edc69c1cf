#include "service/tunnel/tunnel_health.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/language.h"
#include "core/base/text.h"
#include "core/http/local_client.h"
#include "service/tunnel/tailscale_check.h"

namespace qv::service::tunnel {

namespace {

using namespace std::chrono_literals;

constexpr Message kSimulated{{
    "开发模式模拟连接；不会创建公网入口",
    "Development simulated connection; no public entry is created",
    "開発用の模擬接続です。公開エントリーは作成されません",
    "개발용 모의 연결입니다. 공개 항목은 만들지 않습니다",
}};
constexpr Message kChildUnreadable{{
    "无法检查 cloudflared 进程", "Could not check the cloudflared process",
    "cloudflared プロセスを確認できませんでした", "cloudflared 프로세스를 확인하지 못했습니다",
}};
constexpr Message kEdgeReady{{
    "Cloudflare 边缘连接已就绪", "The Cloudflare edge connection is ready",
    "Cloudflare エッジへの接続の準備ができました", "Cloudflare 에지 연결이 준비되었습니다",
}};
constexpr Message kWaitingForEdge{{
    "cloudflared 正在运行；正在等待边缘连接",
    "cloudflared is running; waiting for the edge connection",
    "cloudflared は実行中です。エッジへの接続を待っています",
    "cloudflared가 실행 중입니다. 에지 연결을 기다리는 중입니다",
}};
constexpr Message kProcessExited{{
    "隧道进程已退出", "The tunnel process has exited", "トンネルプロセスが終了しました",
    "터널 프로세스가 종료되었습니다",
}};

}  // namespace

std::optional<std::string> build_exit_diagnostic(const std::optional<std::string>& last_error_line,
                                                 const std::optional<std::string>& last_line,
                                                 std::optional<int> exit_code) {
  std::string out;
  if (exit_code) out = fmt::format("exit={}", *exit_code);
  const auto& detail = last_error_line ? last_error_line : last_line;
  if (detail) {
    if (!out.empty()) out += ", ";
    out += fmt::format("detail=\"{}\"", *detail);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool cloudflared_ready_answer(const http::ParsedAnswer& answer) {
  if (!answer.complete) return false;
  auto v = nlohmann::json::parse(answer.body, nullptr, false);
  if (!v.is_object()) return false;
  auto ready = v.find("readyConnections");
  if (ready == v.end()) return false;
  if (ready->is_number_unsigned()) return ready->get<std::uint64_t>() > 0;
  if (ready->is_number_integer()) return ready->get<std::int64_t>() > 0;
  return false;
}

bool probe_cloudflared_ready(std::uint16_t metrics_port) {
  if (metrics_port == 0) return false;
  auto request = http::local_get_request("/ready", {{"Host", fmt::format("127.0.0.1:{}", metrics_port)},
                                              {"Connection", "close"}});
  auto out = http::local_http_exchange_blocking(metrics_port, request, {1500ms, 8192});
  if (out.timed_out || out.error) return false;
  return cloudflared_ready_answer(out.answer);
}

Result<service::TunnelCheck> check_tunnel_health(service::ServiceRuntime& rt) {
  const Language lang = ui_language();
  if (!rt.tunnels_live) {
    service::TunnelCheck check;
    check.note = localize(lang, kSimulated);
    check.up = check.ready = rt.tunnel_ownership.kind != service::TunnelOwnership::Kind::none;
    return check;
  }
  const std::uint16_t https_port = rt.active_provider.https_port == 0 ? 443 : rt.active_provider.https_port;
  service::TunnelCheck check;
  if (rt.active_provider.kind != stores::TunnelProvider::cloudflare_named) {
    auto ts = check_tailscale_serve_state(rt.served_port, https_port,
                                          rt.active_provider.kind == stores::TunnelProvider::tailscale);
    if (!ts) return fail(ts.error());
    check = std::move(*ts);
  } else {
    bool running = false;
    std::optional<int> exit_code;
    if (rt.tunnel_child) {
      auto s = rt.tunnel_child->try_wait();
      if (!s) return fail(localize(lang, kChildUnreadable));
      running = !s->has_value();
      if (*s) exit_code = (*s)->code;
    }
    std::uint16_t metrics_port;
    {
      auto& m = *rt.cloudflared_monitor;
      MutexLock lock(m.mutex);
      if (!running) check.exit_diagnostic = build_exit_diagnostic(m.last_error_line, m.last_line, exit_code);
      metrics_port = m.metrics_port;
      if (m.failure) rt.cloudflared_failure = m.failure;
    }
    if (running) check.ready = probe_cloudflared_ready(metrics_port);
    if (check.ready) {
      rt.cloudflared_failure.reset();
      MutexLock lock(rt.cloudflared_monitor->mutex);
      rt.cloudflared_monitor->failure.reset();
    }
    check.url = "https://" + rt.active_provider.hostname;
    check.failure = rt.cloudflared_failure;
    check.up = running;
    check.note = localize(lang, check.ready ? kEdgeReady : running ? kWaitingForEdge : kProcessExited);
  }
  if (rt.relocated_from && *rt.relocated_from != https_port && check.up) {
    check.effective_https_port = https_port;
    check.relocated_from = rt.relocated_from;
  }
  return check;
}

}  // namespace qv::service::tunnel
