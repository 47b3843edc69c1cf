#include "service/provider_switch/apply.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/stores/labels.h"
#include "core/base/language.h"
#include "core/base/time.h"
#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "core/stores/redact.h"
#include "service/lifecycle/start.h"
#include "service/state/desktop_save.h"
#include "service/lifecycle/stop.h"
#include "service/provider_switch/registry.h"
#include "service/tunnel/publish.h"

namespace qv::service::provider_switch {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr Message kUnavailable{{
    "连接暂时不可用", "The connection is temporarily unavailable", "接続は一時的に利用できません",
    "연결을 일시적으로 사용할 수 없습니다",
}};
constexpr Message kSwitchFailed{{
    "切换失败：{}；{}", "Switch failed: {}; {}", "切り替えに失敗しました: {}; {}", "전환 실패: {}; {}",
}};
constexpr Message kOriginalRestored{{
    "已恢复原来的连接", "The original connection was restored", "元の接続を復元しました", "원래 연결을 복원했습니다",
}};
constexpr Message kRestoreFailed{{
    "恢复原来的连接失败；请检查运行日志", "Restoring the original connection failed; check the runtime logs",
    "元の接続の復元に失敗しました。ランタイム ログを確認してください",
    "원래 연결을 복원하지 못했습니다. 런타임 로그를 확인하세요",
}};
constexpr Message kConfirmedLine{{
    "本机已确认通道切换（{} → {}），正在应用", "This machine confirmed the channel switch ({} → {}); applying now",
    "このマシンでチャネル切り替え（{} → {}）を確認しました。適用しています",
    "이 컴퓨터에서 채널 전환({} → {})을 확인했습니다. 지금 적용합니다",
}};
constexpr Message kRejectedLine{{
    "本机已拒绝通道切换请求（{} → {}）", "This machine rejected the channel switch request ({} → {})",
    "このマシンでチャネル切り替え要求（{} → {}）を拒否しました",
    "이 컴퓨터에서 채널 전환 요청({} → {})을 거부했습니다",
}};
constexpr Message kCompletedLine{{
    "已确认的通道切换已完成（{} → {}）", "Confirmed channel switch completed ({} → {})",
    "確認済みのチャネル切り替えが完了しました（{} → {}）", "확인된 채널 전환이 완료되었습니다({} → {})",
}};
constexpr Message kFailedLine{{
    "已确认的通道切换失败（{} → {}）：{}", "Confirmed channel switch failed ({} → {}): {}",
    "確認済みのチャネル切り替えに失敗しました（{} → {}）: {}", "확인된 채널 전환에 실패했습니다({} → {}): {}",
}};

void log_tunnel(ServiceController& c, std::string_view level, std::string_view text) {
  if (c.runtime_log) stores::write_log(*c.runtime_log, stores::LogCategory::tunnel, level, text);
}

void audit_decision(ServiceController& c, const PendingSwitchRequest& p, bool approved) {
  if (!c.api_state || !c.api_state->audit_log) return;
  stores::AuditEntry e;
  e.ts = now_rfc3339_utc();
  e.client = "desktop";
  e.method = "POST";
  e.endpoint = "/agent/v1/connection/switch-request";
  e.path = std::string(approved ? "approved: " : "denied: ") + p.from_provider + " -> " + p.to_provider;
  e.code = approved ? 200 : 403;
  e.authed = true;
  e.token_id = p.token_id;
  e.token_name = stores::token_display_label(p.velk_name, p.token_note, p.token_hint);
  e.actor = "desktop:local";
  if (!approved) e.error = "switch_denied";
  stores::write_request_audit_entry(*c.api_state->audit_log, e);
}

asio::awaitable<void> apply_confirmed_switch(stores::ProviderSettings target, std::string id,
                                             std::shared_ptr<ServiceController> c, std::string from,
                                             std::string to) {
  asio::steady_timer delay(co_await asio::this_coro::executor, 500ms);
  boost::system::error_code ec;
  co_await delay.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  Status done = co_await switch_provider(c, std::move(target), true);
  if (done) {
    log_tunnel(*c, "info", localize_current(kCompletedLine, from, to));
  } else {
    log_tunnel(*c, "warning", localize_current(kFailedLine, from, to, done.error()));
    done = fail(stores::redact_secrets(done.error(), true, 240).text);
  }
  if (c->switches) finish_switch(*c->switches, id, done);
  c->status_channel.mark_changed();
}

}  // namespace

asio::awaitable<Status> switch_provider(std::shared_ptr<ServiceController> c, stores::ProviderSettings next,
                                        bool keep_https_port) {
  if (Status valid = tunnel::validate_provider_settings(next); !valid) co_return valid;
  auto rt = co_await c->service.lock();
  if (!rt) co_return fail(localized_text(kUnavailable));
  const stores::DesktopState old = c->desktop_state.copy();
  if (old.provider == next) co_return Status{};
  if (server_running(**rt))
    if (Status stopped = co_await stop_file_service(c, **rt); !stopped) co_return stopped;

  Status saved = update_desktop_state(*c, [&](stores::DesktopState& d) {
    d.provider = next;
    if (next.kind == stores::TunnelProvider::cloudflare_named)
      d.saved_cloudflare = stores::SavedCloudflareSettings{next.tunnel_id, next.hostname};
  });
  if (!saved) {
    if (old.desired_enabled) (void)co_await start_builtin_api(c, **rt, false);
    co_return saved;
  }
  if (!old.desired_enabled) co_return Status{};
  Status started = co_await start_builtin_api(c, **rt, keep_https_port);
  if (started) co_return Status{};

  (void)co_await stop_file_service(c, **rt);
  if (Status back = update_desktop_state(*c, [&](stores::DesktopState& d) { d.provider = old.provider; }); !back)
    co_return back;
  Status again = co_await start_builtin_api(c, **rt, false);
  co_return fail(localize_current(kSwitchFailed, started.error(),
                                  localized_text(again ? kOriginalRestored : kRestoreFailed)));
}

asio::awaitable<bool> resolve_connection_switch(std::shared_ptr<ServiceController> c, std::string id, bool approve) {
  if (!c->switches) co_return false;
  SwitchRegistry& reg = *c->switches;
  if (approve) {
    auto p = confirm_pending_switch(reg, id);
    if (!p) {
      c->status_channel.mark_changed();
      co_return false;
    }
    audit_decision(*c, *p, true);
    log_tunnel(*c, "info", localize_current(kConfirmedLine, p->from_provider, p->to_provider));
    c->status_channel.mark_changed();
    asio::co_spawn(co_await asio::this_coro::executor,
                   apply_confirmed_switch(p->target, p->id, c, p->from_provider, p->to_provider), asio::detached);
    co_return true;
  }
  std::optional<PendingSwitchRequest> before = deny_pending_switch(reg, id);
  if (!before) {
    c->status_channel.mark_changed();
    co_return false;
  }
  audit_decision(*c, *before, false);
  log_tunnel(*c, "info", localize_current(kRejectedLine, before->from_provider, before->to_provider));
  c->status_channel.mark_changed();
  co_return true;
}

}  // namespace qv::service::provider_switch
