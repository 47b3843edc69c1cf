#include "service/lifecycle/supervisor.h"

#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/base/blocking.h"
#include "core/exec/exec_runtime.h"
#include "core/stores/log_records.h"
#include "core/base/language.h"
#include "service/lifecycle/start.h"
#include "service/lifecycle/stop.h"
#include "service/lifecycle/health_probe.h"
#include "service/tunnel/publish.h"
#include "service/tunnel/tailscale_check.h"

namespace qv::service {

namespace asio = boost::asio;

namespace {

constexpr Message kPeriodicProbeFailed{{"本地 API 定期健康检查失败（127.0.0.1:{}）：{}",
                                        "Local API periodic health check failed (127.0.0.1:{}): {}",
                                        "ローカル API の定期ヘルスチェックに失敗しました（127.0.0.1:{}）: {}",
                                        "로컬 API 정기 상태 확인에 실패했습니다(127.0.0.1:{}): {}"}};
constexpr Message kSimulated{{"开发模拟连接；不会创建公网入口", "Development simulated connection; no public entry is created",
                              "開発用の模擬接続です。公開の入口は作成されません",
                              "개발용 모의 연결입니다. 공개 진입점은 만들지 않습니다"}};
constexpr Message kNoCheckAnswer{{"隧道检查没有返回结果", "The tunnel check ended without an answer",
                                  "トンネルの確認が結果を返さずに終了しました", "터널 확인이 결과 없이 끝났습니다"}};

void count_failure(ServiceRuntime& rt) {
  if (rt.unhealthy_count < std::numeric_limits<std::uint32_t>::max()) ++rt.unhealthy_count;
}

void log_tunnel_error(ServiceController& c, const std::string& text) {
  stores::write_log(*c.runtime_log, stores::LogCategory::tunnel, stores::kLogError, text);
}

bool surface_ready(ServiceController& c) {
  const api::ApiState& api = *c.api_state;
  if (api.legacy_api_enabled.load() && c.legacy_credential_installed.load()) return true;
  return !c.access->state.read()->tokens.empty();
}

asio::awaitable<void> restart(std::shared_ptr<ServiceController> c, ServiceRuntime& rt) {
  if (Status s = co_await start_builtin_api(c, rt, false); !s) {
    count_failure(rt);
    log_tunnel_error(*c, s.error());
  }
}

// The ops the generic loop drives.
struct ControllerOps {
  bool shutting_down(ServiceController& c) { return c.shutting_down.load(); }
  asio::awaitable<void> run_pass(std::shared_ptr<ServiceController> c) {
    co_await run_supervisor_pass(c);
    // A service that did not start leaves the start-up's sandbox check to
    // this point at the latest.
    exec::ExecRuntime::start_deferred_sandbox_check(c->exec);
  }
  asio::awaitable<std::uint32_t> unhealthy_count(ServiceController& c) {
    auto rt = co_await c.service.lock();
    co_return rt ? (*rt)->unhealthy_count : 0;
  }
};

}  // namespace

asio::awaitable<void> run_supervisor_pass(std::shared_ptr<ServiceController> c) {
  std::uint64_t noted_generation = 0;
  std::uint16_t port = 0;
  std::uint16_t https_port = 443;
  bool funnel = false;
  {
    auto rt = co_await c->service.lock();
    if (!rt) co_return;
    ServiceRuntime& r = **rt;
    PassFacts f;
    f.shutting_down = c->shutting_down.load();
    f.update_in_progress = c->update_in_progress.load();
    f.desired_enabled = c->desktop_state.read()->desired_enabled;
    const auto ownership = r.tunnel_ownership.kind;
    f.ownership_none = ownership == TunnelOwnership::Kind::none;
    f.owns_tunnel = !f.ownership_none && ownership != TunnelOwnership::Kind::adopted;
    f.surface_ready = surface_ready(*c);
    f.start_blocked = c->start_block_reason.read()->has_value();
    f.health_conflict = c->status_channel.get().health == ServiceHealth::conflict;
    f.provider_is_cloudflare = r.active_provider.kind == stores::TunnelProvider::cloudflare_named;
    f.served_port_differs = r.served_port != r.api_port;
    f.server_running = server_running(r);
    switch (decide_pass(f)) {
      case PassAction::nothing: co_return;
      case PassAction::stop:
        if (Status s = co_await stop_file_service(c, r); !s) log_tunnel_error(*c, s.error());
        co_return;
      case PassAction::start: co_await restart(c, r); co_return;
      case PassAction::check: break;
    }
    noted_generation = r.generation;
    port = r.api_port;
    https_port = r.active_provider.https_port == 0 ? 443 : r.active_provider.https_port;
    funnel = r.active_provider.kind == stores::TunnelProvider::tailscale;
  }

  // Unlocked: the probe takes up to 5 s, the node check up to 30 s.
  bool api_down = false, no_listener = false;
  std::string diagnostic;
  Result<TunnelCheck> outcome = fail(localized_text(kNoCheckAnswer));
  if (HealthProbe probe = co_await probe_local_api_health(c->access, *c->api_state, port); !probe.status) {
    stores::write_log(*c->runtime_log, stores::LogCategory::health, stores::kLogWarning,
              localize_current(kPeriodicProbeFailed, port, probe.status.error()));
    api_down = true;
    no_listener = probe.no_listener;
    diagnostic = probe.status.error();
  } else if (c->home.production()) {
    auto checked = co_await async::run_blocking(
        [port, https_port, funnel] { return tunnel::check_tailscale_serve_state(port, https_port, funnel); });
    if (checked) outcome = std::move(*checked);
  } else {
    TunnelCheck simulated;
    simulated.note = localized_text(kSimulated);
    simulated.up = true;
    simulated.ready = true;
    outcome = std::move(simulated);
  }

  auto rt = co_await c->service.lock();
  if (!rt) co_return;
  ServiceRuntime& r = **rt;
  RecheckFacts f;
  f.noted_generation = noted_generation;
  f.generation = r.generation;
  f.shutting_down = c->shutting_down.load();
  f.update_in_progress = c->update_in_progress.load();
  f.desired_enabled = c->desktop_state.read()->desired_enabled;
  f.api_down = api_down;
  f.no_listener = no_listener;
  f.server_running = server_running(r);
  switch (decide_recheck(f)) {
    case RecheckAction::discard: co_return;
    case RecheckAction::restart: co_await restart(c, r); co_return;
    case RecheckAction::keep_listener:
      count_failure(r);
      (void)note_listener_kept(*c, r, diagnostic, r.unhealthy_count);
      co_return;
    case RecheckAction::start_tunnel: break;
  }
  const tunnel::TunnelEnvironment env = tunnel::tunnel_environment(*c);
  auto started = co_await async::run_blocking([&outcome, &env, &r] { return start_tunnel(outcome, env, r, false); });
  Status s = started ? std::move(*started) : fail(localized_text(kNoCheckAnswer));
  if (!s) {
    count_failure(r);
    log_tunnel_error(*c, s.error());
  }
}

void start_service_supervisor(const std::shared_ptr<ServiceController>& controller, asio::any_io_executor ex,
                              std::shared_ptr<SupervisorClock> clock) {
  // Named values moved in: g++ 12 mishandles temporaries bound to a
  // coroutine's by-value parameters.
  std::weak_ptr<ServiceController> weak = controller;
  ControllerOps ops;
  auto loop = run_supervisor_loop<ServiceController>(std::move(weak), std::move(clock), std::move(ops));
  asio::co_spawn(ex, std::move(loop), asio::detached);
}

}  // namespace qv::service
