#include "service/tunnel/withdraw.h"

#include "core/base/language.h"
#include "service/tunnel/owner_record.h"
#include "service/tunnel/serve_config.h"
#include "service/tunnel/tool_runner.h"

namespace qv::service::tunnel {

namespace {

using namespace std::chrono_literals;

constexpr Message kChildStopTimedOut{{
    "停止隧道子进程超时；文件服务将单独停止",
    "Stopping the tunnel child process timed out; the file service will stop separately",
    "トンネルの子プロセスの停止がタイムアウトしました。ファイルサービスは別途停止します",
    "터널 자식 프로세스 중지 시간이 초과되었습니다. 파일 서비스는 따로 중지됩니다",
}};
constexpr Message kPaused{{"连接已暂停", "Connection paused", "接続を一時停止しました",
                           "연결이 일시 중지되었습니다"}};
constexpr Message kPausedManualKept{{
    "连接已暂停。已保留您手动配置的 Tailscale 映射。",
    "Connection paused. Your manually configured Tailscale mapping was kept.",
    "接続を一時停止しました。手動で設定された Tailscale のマッピングはそのまま残しています。",
    "연결이 일시 중지되었습니다. 직접 구성한 Tailscale 매핑은 유지했습니다.",
}};
constexpr Message kPausedModifiedKept{{
    "连接已暂停。Tailscale 映射已被外部修改；已保留当前配置。",
    "Connection paused. The Tailscale mapping was modified externally; the current configuration "
    "was kept.",
    "接続を一時停止しました。Tailscale のマッピングが外部で変更されていたため、現在の設定を残しています。",
    "연결이 일시 중지되었습니다. Tailscale 매핑이 외부에서 변경되어 현재 구성을 유지했습니다.",
}};

}  // namespace

std::string teardown_note(TeardownOutcome outcome) {
  switch (outcome) {
    case TeardownOutcome::withdrawn: return localized_text(kPaused);
    case TeardownOutcome::kept_manual: return localized_text(kPausedManualKept);
    case TeardownOutcome::kept_modified: return localized_text(kPausedModifiedKept);
  }
  return localized_text(kPaused);
}

Result<TeardownOutcome> disable_tailscale_route(service::ServiceRuntime& rt) {
  if (!rt.tunnels_live) {
    rt.tunnel_ownership = service::TunnelOwnership::none();
    return TeardownOutcome::withdrawn;
  }
  if (rt.tunnel_child) {
    platform::ChildProcess child = std::move(*rt.tunnel_child);
    rt.tunnel_child.reset();
    (void)child.terminate();  // ignored: the wait below tells
    auto ended = child.wait_for(3s);
    if (ended && !ended->has_value()) {
      rt.tunnel_child = std::move(child);  // still ours, to be ended later
      return fail(localized_text(kChildStopTimedOut));
    }
    // Exited (or the wait itself failed): dropping it releases the pipes.
  }
  rt.cloudflared_monitor = std::make_shared<service::CloudflaredMonitor>();
  rt.cloudflared_failure.reset();
  rt.tunnel_conflict = false;

  TeardownOutcome outcome = TeardownOutcome::withdrawn;
  switch (rt.tunnel_ownership.kind) {
    case service::TunnelOwnership::Kind::adopted: outcome = TeardownOutcome::kept_manual; break;
    case service::TunnelOwnership::Kind::none:
    case service::TunnelOwnership::Kind::process: break;
    case service::TunnelOwnership::Kind::recorded: {
      const std::uint16_t https_port = rt.active_provider.https_port == 0 ? 443 : rt.active_provider.https_port;
      const bool funnel = rt.active_provider.kind == stores::TunnelProvider::tailscale;
      const std::string sub = funnel ? "funnel" : "serve";
      auto config = query_serve_status(sub);
      if (!config) return fail(config.error());
      auto takeover = check_serve_takeover(*config, rt.served_port, https_port, funnel);
      if (takeover.kind == ServeTakeover::Kind::refused) {
        outcome = TeardownOutcome::kept_modified;
      } else if (takeover.kind == ServeTakeover::Kind::ours) {
        if (takeover.mapping != rt.tunnel_ownership.mapping) {
          outcome = TeardownOutcome::kept_modified;
        } else {
          auto off = run_tool_by_name({sub, "--https=" + std::to_string(https_port), "off"});
          if (!off) return fail(off.error());
        }
      }
      if (auto removed = remove_tunnel_owner_record(rt.data_dir); !removed) return fail(removed.error());
      break;
    }
  }
  rt.tunnel_ownership = service::TunnelOwnership::none();
  rt.relocated_from.reset();
  return outcome;
}

}  // namespace qv::service::tunnel
