/*
 * Brings the published entry up and reports how that went. start_tunnel decides from the previous
 * check and the current ownership whether anything has to be started. If so, a TunnelStart used
 * for one run validates the settings, sets up a Tailscale rule or spawns cloudflared, and ends
 * with a health check. The steps share the ServiceRuntime, where they leave the active provider,
 * the served port and the ownership for later calls. Failures come back as text, and the runtime's
 * tunnel_conflict flag selects whether they are published as a conflict or as degraded.
 */
#include "service/tunnel/publish.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "core/base/language.h"
#include "service/tunnel/cloudflared_output.h"
#include "service/tunnel/owner_record.h"
#include "service/tunnel/serve_config.h"
#include "service/tunnel/tailscale_status.h"
#include "service/tunnel/tool_locate.h"
#include "service/tunnel/tool_report.h"
#include "service/tunnel/tool_runner.h"
#include "service/tunnel/tool_text.h"
#include "service/tunnel/tunnel_health.h"
#include "service/tunnel/withdraw.h"
#include "platform/error_kind.h"

namespace qv::service::tunnel {

namespace {

using namespace std::chrono_literals;

constexpr Message kFunnelPorts{{
    "Tailscale Funnel 仅支持 443、8443 或 10000 端口",
    "Tailscale Funnel only supports ports 443, 8443, or 10000",
    "Tailscale Funnel で使えるポートは 443、8443、10000 のみです",
    "Tailscale Funnel은 443, 8443, 10000 포트만 지원합니다",
}};
constexpr Message kServePort{{
    "请输入 1 到 65535 之间的有效 HTTPS 端口",
    "Enter a valid HTTPS port between 1 and 65535",
    "1～65535 の有効な HTTPS ポートを入力してください",
    "1에서 65535 사이의 올바른 HTTPS 포트를 입력하세요",
}};
constexpr Message kTunnelId{{
    "请输入有效的隧道 ID 或名称", "Enter a valid tunnel ID or name",
    "有効なトンネル ID または名前を入力してください", "올바른 터널 ID 또는 이름을 입력하세요",
}};
constexpr Message kHostname{{
    "请输入不含协议、端口或路径的域名",
    "Enter a domain name without a scheme, port, or path",
    "スキーム、ポート、パスを含まないドメイン名を入力してください",
    "스킴, 포트, 경로 없이 도메인 이름을 입력하세요",
}};
constexpr Message kFunnelPortsTaken{{
    "所有可用的 Funnel 端口（443、8443 和 10000）均已被占用或存在冲突的映射；无法自动迁移",
    "All valid Funnel ports (443, 8443, and 10000) are occupied or have conflicting mappings; could "
    "not relocate automatically",
    "有効な Funnel ポート（443、8443、10000）はすべて使用中か、競合するマッピングがあります。自動で移動できませんでした",
    "사용 가능한 모든 Funnel 포트(443, 8443, 10000)가 사용 중이거나 충돌하는 매핑이 있어 자동으로 옮기지 못했습니다",
}};
constexpr Message kServePortsTaken{{
    "从 {} 开始的 10 个候选 HTTPS 端口均已被占用或存在冲突的映射；无法自动迁移",
    "All 10 candidate HTTPS ports starting from {} are occupied or have conflicting mappings; could "
    "not relocate automatically",
    "{} から始まる 10 個の候補 HTTPS ポートはすべて使用中か、競合するマッピングがあります。自動で移動できませんでした",
    "{}부터 시작하는 후보 HTTPS 포트 10개가 모두 사용 중이거나 충돌하는 매핑이 있어 자동으로 옮기지 못했습니다",
}};
constexpr Message kNotConfirmed{{
    "无法确认新的隧道映射；已保留现有配置",
    "Could not confirm the new tunnel mapping; the existing configuration was kept",
    "新しいトンネルのマッピングを確認できませんでした。既存の設定はそのまま残しています",
    "새 터널 매핑을 확인하지 못했습니다. 기존 구성을 유지했습니다",
}};
constexpr Message kCloudflaredMissing{{
    "未检测到 cloudflared；请先安装", "cloudflared was not detected; install it first",
    "cloudflared が見つかりません。先にインストールしてください",
    "cloudflared를 찾을 수 없습니다. 먼저 설치하세요",
}};
constexpr Message kCloudflaredStart{{
    "cloudflared 启动失败：{}", "cloudflared failed to start: {}",
    "cloudflared を起動できませんでした: {}", "cloudflared를 시작하지 못했습니다: {}",
}};
constexpr Message kTunnelUnavailable{{
    "本地 API 正常；隧道不可用：{}", "The local API is healthy; the tunnel is unavailable: {}",
    "ローカル API は正常です。トンネルは利用できません: {}",
    "로컬 API는 정상입니다. 터널을 사용할 수 없습니다: {}",
}};
constexpr Message kExitDiagnostic{{
    "cloudflared 退出诊断：{}", "cloudflared exit diagnostic: {}", "cloudflared の終了診断: {}",
    "cloudflared 종료 진단: {}",
}};

bool is_funnel_port(std::uint16_t p) { return p == 443 || p == 8443 || p == 10000; }

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The id is passed to cloudflared as an argument of its own; spaces, dots and non-ASCII letters
// are refused.
bool valid_tunnel_id(std::string_view id) {
  // A leading "-" would make cloudflared read the id as an option.
  if (id.empty() || id.size() > 100 || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

// Checks label by label: "a.example.com" is taken as "a", "example" and "com". A name without a
// dot fails, and a trailing dot fails because it leaves an empty last label. A colon or slash
// fails the character test, which keeps ports and paths out.
bool valid_hostname(std::string_view host) {
  if (host.size() > 253 || host.find('.') == std::string_view::npos) return false;
  for (;;) {
    auto dot = host.find('.');
    std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; }))
      return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

// Maps the unset port 0 to 443, so that ports can be compared and displayed as real numbers.
std::uint16_t effective(std::uint16_t https_port) { return https_port == 0 ? 443 : https_port; }

}  // namespace

// Looks at the port as configured, before any default is applied, so 0 is refused for both
// Tailscale kinds. For Serve that is the only check needed, since the type already caps the port
// at 65535.
Status validate_provider_settings(const stores::ProviderSettings& s) {
  switch (s.kind) {
    case stores::TunnelProvider::tailscale:
      if (!is_funnel_port(s.https_port)) return fail(localized_text(kFunnelPorts));
      return {};
    case stores::TunnelProvider::tailscale_serve:
      if (s.https_port == 0) return fail(localized_text(kServePort));
      return {};
    case stores::TunnelProvider::cloudflare_named:
      if (!valid_tunnel_id(s.tunnel_id)) return fail(localized_text(kTunnelId));
      if (!valid_hostname(s.hostname)) return fail(localized_text(kHostname));
      return {};
  }
  return {};
}

// Picks the first candidate that the takeover check doesn't refuse. That includes a port whose
// rule already forwards to this service, so a repeated start can settle on its existing rule. The
// configuration is only read; the caller applies the port.
Result<std::uint16_t> relocate_https_port(const nlohmann::json& config, std::uint16_t api_port,
                                          std::uint16_t https_port, bool funnel) {
  std::vector<std::uint16_t> candidates;
  if (funnel) {
    // The requested port goes first and isn't repeated: 8443 gives 8443, 443, 10000. A port Funnel
    // doesn't support is left out.
    if (is_funnel_port(https_port)) candidates.push_back(https_port);
    for (std::uint16_t p : {443, 8443, 10000})
      if (std::find(candidates.begin(), candidates.end(), p) == candidates.end()) candidates.push_back(p);
  } else {
    // The counter is wider than a port so that it can pass 65535 and end the loop: 65530 gives the
    // six ports up to 65535. Port 443 is tried only when asked for, so 440 gives 440 to 442 and
    // then 444 to 449.
    for (unsigned p = https_port; p <= https_port + 9u && p <= 65535; ++p)
      if (p == https_port || p != 443) candidates.push_back(static_cast<std::uint16_t>(p));
  }
  for (auto p : candidates)
    if (check_serve_takeover(config, api_port, p, funnel).kind != ServeTakeover::Kind::refused) return p;
  if (funnel) return fail(localized_text(kFunnelPortsTaken));
  return fail(localize_current(kServePortsTaken, https_port));
}

namespace {

// One start: the steps after the decision to start anything, up to the
// final check. Its failure text goes to the failure status.
class TunnelStart {
 public:
  TunnelStart(service::ServiceRuntime& rt, stores::ProviderSettings settings, bool keep_https_port)
      : rt_(rt), settings_(std::move(settings)), keep_https_port_(keep_https_port) {}

  // An error means the entry could not be started or checked; a check that merely reports "not up"
  // is returned as a normal result.
  Result<service::TunnelCheck> run() {
    const std::uint16_t api_port = rt_.api_port;
    // With simulated tunnels no tool is run: the runtime is filled in as if a process were
    // serving, and the health check takes it from there.
    if (!rt_.tunnels_live) {
      rt_.relocated_from.reset();
      rt_.active_provider = settings_;
      rt_.served_port = api_port;
      rt_.tunnel_ownership = service::TunnelOwnership::process();
      return check_tunnel_health(rt_);
    }
    // Cleared first, so that a conflict from an earlier start doesn't mislabel a failure of this
    // one.
    rt_.tunnel_conflict = false;
    rt_.relocated_from.reset();
    if (auto v = validate_provider_settings(settings_); !v) return conflict(v.error());
    auto started = settings_.kind == stores::TunnelProvider::cloudflare_named ? start_cloudflared(api_port)
                                                                     : start_tailscale(api_port);
    if (!started) return fail(started.error());
    auto check = check_tunnel_health(rt_);
    if (check && relocated_ && check->up) check->effective_https_port = effective_port_;
    // Only a rule created by this run is taken back; one that was already in place stays. If the
    // withdrawal fails too, its error is returned instead, because the rule may then still be
    // published.
    if (!check && created_route_) {
      if (auto w = disable_tailscale_route(rt_); !w) return fail(w.error());
      return fail(check.error());
    }
    return check;
  }

 private:
  // For failures that should be published as a conflict; a plain fail() ends up as degraded.
  std::unexpected<std::string> conflict(std::string text) {
    rt_.tunnel_conflict = true;
    return fail(std::move(text));
  }

  Status start_tailscale(std::uint16_t api_port) {
    const bool funnel = settings_.kind == stores::TunnelProvider::tailscale;
    const std::string sub = funnel ? "funnel" : "serve";
    const std::uint16_t configured = effective(settings_.https_port);
    auto config = query_serve_status(sub);
    if (!config) return fail(config.error());
    effective_port_ = configured;
    // When the port must be kept there is no search, and an occupied port becomes a conflict at
    // the takeover check below.
    if (!keep_https_port_) {
      auto p = relocate_https_port(*config, api_port, configured, funnel);
      if (!p) return conflict(p.error());
      effective_port_ = *p;
    }
    if (effective_port_ != configured) {
      relocated_ = true;
      rt_.relocated_from = configured;
      // Changes this run's copy, so the active provider and the ownership record name the port
      // really used. The saved settings aren't written here.
      settings_.https_port = effective_port_;
    }
    // Needed even after a search: it tells a free port from one already ours, and it is the only
    // test when the port was kept.
    auto takeover = check_serve_takeover(*config, api_port, effective_port_, funnel);
    if (takeover.kind == ServeTakeover::Kind::refused) return conflict(takeover.refusal);
    rt_.active_provider = settings_;
    rt_.served_port = api_port;

    if (takeover.kind == ServeTakeover::Kind::ours) {
      // A rule that forwards only to this service is already in place: it
      // is ours when it is exactly what we recorded, else it is used as
      // found and never re-created.
      auto& own = rt_.tunnel_ownership;
      if (own.kind == service::TunnelOwnership::Kind::recorded && own.mapping == takeover.mapping) return {};
      // The old record describes a different rule and would be restored at the next start. It is
      // removed before the ownership changes, so a failure here leaves the ownership as it was.
      if (own.kind == service::TunnelOwnership::Kind::recorded)
        if (auto r = remove_tunnel_owner_record(rt_.data_dir); !r) return fail(r.error());
      own = service::TunnelOwnership::adopted();
      return {};
    }

    // The port is free: create the rule. Nothing changes on the node until
    // the node is ready for HTTPS and the record says a rule is coming.
    auto tool = locate_tool_executable(TunnelTool::tailscale);
    auto status_out = run_tool_by_name({"status", "--json"});
    if (!status_out) return conflict(status_out.error());
    auto status = parse_tool_json(*status_out, localized_text(kNodeStatusUnparsable), tool);
    if (!status) return conflict(status.error());
    if (auto domain = tailscale_cert_domain(*status); !domain) return conflict(domain.error());

    // Nothing is claimed until the new rule has been read back; a failure in between leaves the
    // ownership at none.
    rt_.tunnel_ownership = service::TunnelOwnership::none();
    // Written without a mapping: if the program ends before confirmation, the next start sees the
    // record but doesn't claim the rule.
    if (auto w = write_tunnel_owner_record(rt_.data_dir, effective_port_, settings_.kind, api_port, std::nullopt); !w)
      return fail(w.error());
    // For Funnel on 8443 and local port 18790 this runs "funnel --bg --https=8443 18790".
    auto created = run_tool_by_name(
        {sub, "--bg", "--https=" + std::to_string(effective_port_), std::to_string(api_port)});
    if (!created) return fail(created.error());

    // A successful command isn't taken as proof. The configuration is read again, and the mapping
    // found there is the one recorded, so later equality checks compare like with like.
    auto confirmed = query_serve_status(sub);
    if (!confirmed) return fail(confirmed.error());
    auto rule = check_serve_takeover(*confirmed, api_port, effective_port_, funnel);
    if (rule.kind == ServeTakeover::Kind::refused) return fail(rule.refusal);
    if (rule.kind == ServeTakeover::Kind::free) return fail(localized_text(kNotConfirmed));
    // Set only after confirmation, which limits the rollback in run() to a rule that was seen to
    // be ours.
    created_route_ = true;
    rt_.tunnel_ownership = service::TunnelOwnership::recorded(rule.mapping);
    // Without the confirmed mapping on disk the rule couldn't be recognised after a restart, so a
    // failed write withdraws it.
    if (auto w = write_tunnel_owner_record(rt_.data_dir, effective_port_, settings_.kind, api_port, rule.mapping); !w) {
      if (auto d = disable_tailscale_route(rt_); !d) return fail(d.error());
      return fail(w.error());
    }
    return {};
  }

  Status start_cloudflared(std::uint16_t api_port) {
    auto tool = locate_tool_executable(TunnelTool::cloudflared);
    if (!tool) return fail(localized_text(kCloudflaredMissing));
    platform::SpawnOptions options;
    options.program = *tool;
    // Port 0 lets the system choose a free metrics port; the number reaches the wait loop below
    // through the monitor.
    options.args = {"tunnel", "--no-autoupdate", "--loglevel", "info", "--metrics", "127.0.0.1:0",
                    "--url", "http://127.0.0.1:" + std::to_string(api_port), "run", settings_.tunnel_id};
    options.end_with_parent = true;
    // The new child is spawned before the earlier one is dropped, so a failed spawn leaves the
    // earlier one running.
    auto child = platform::ChildProcess::spawn(options);
    if (!child)
      return fail(localize_current(
          kCloudflaredStart, platform::io_error_kind_description(platform::io_error_kind(child.error()))));
    // Dropping an earlier child ends it (its group, or its job on Windows).
    rt_.tunnel_child.reset();
    // Each start gets its own monitor, so late output of an earlier child can't mix with this
    // one's. The detached readers hold shared ownership, which keeps the monitor alive for as long
    // as they run.
    auto monitor = std::make_shared<service::CloudflaredMonitor>();
    rt_.cloudflared_monitor = monitor;
    std::thread(read_cloudflared_output, child->take_stdout(), monitor).detach();
    std::thread(read_cloudflared_output, child->take_stderr(), monitor).detach();
    rt_.tunnel_child = std::move(*child);
    rt_.active_provider = settings_;
    rt_.served_port = api_port;
    rt_.tunnel_ownership = service::TunnelOwnership::process();

    // Give the edge connection a moment, so that the first status is not
    // needlessly "waiting".
    const auto until = std::chrono::steady_clock::now() + 3s;
    for (;;) {
      auto s = rt_.tunnel_child->try_wait();
      // A child that has exited, or can't be queried, ends the wait without an error here; run()
      // still does the health check that judges it.
      if (!s || s->has_value()) break;
      std::uint16_t port;
      {
        // The lock covers only the copy, so the readers aren't held up during the probe.
        MutexLock lock(monitor->mutex);
        port = monitor->metrics_port;
      }
      if (port != 0 && probe_cloudflared_ready(port)) break;
      auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      // The last sleep is cut to the time left: with 40 ms remaining it sleeps 40 ms, not 150.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, 150ms));
    }
    return {};
  }

  service::ServiceRuntime& rt_;
  stores::ProviderSettings settings_;
  bool keep_https_port_;
  // Stays 0 until start_tailscale has chosen a port; cloudflared doesn't use it.
  std::uint16_t effective_port_ = 0;
  bool relocated_ = false;
  bool created_route_ = false;
};

}  // namespace

// Returns an error only when there is no check result to publish. An entry that is up but not
// ready, or not up, is published as degraded and still returns success.
Status start_tunnel(const Result<service::TunnelCheck>& previous, const TunnelEnvironment& env,
                    service::ServiceRuntime& rt, bool keep_https_port) {
  stores::ProviderSettings settings = env.desktop_state().provider;
  const auto own = rt.tunnel_ownership.kind;
  const bool owned = own == service::TunnelOwnership::Kind::recorded || own == service::TunnelOwnership::Kind::process;

  // Logged before the restart, because start_cloudflared replaces the child and the monitor this
  // diagnosis belongs to.
  if (settings.kind == stores::TunnelProvider::cloudflare_named && owned && previous && !previous->up) {
    if (!previous->note.empty()) env.log("warning", previous->note);
    if (previous->failure) env.log("warning", previous->failure->message);
    if (previous->exit_diagnostic)
      env.log("warning", localize_current(kExitDiagnostic, *previous->exit_diagnostic));
  }

  Result<service::TunnelCheck> outcome = previous;
  // An adopted rule is kept whatever the last check said. An owned entry is kept when up and
  // ready, but for cloudflared being up is enough: a connector that is still connecting isn't
  // restarted, while a Tailscale entry in that state is. With ownership none a start is always
  // made.
  const bool keep = own == service::TunnelOwnership::Kind::adopted ||
                    (owned && previous && previous->up &&
                     (previous->ready || settings.kind == stores::TunnelProvider::cloudflare_named));
  if (!keep) outcome = TunnelStart(rt, settings, keep_https_port).run();

  if (!outcome) {
    // Discards cached tool answers that may predate the failed start.
    if (env.tool_report) clear_tunnel_status_cache(*env.tool_report);
    env.publish(rt.tunnel_conflict ? service::ServiceHealth::conflict : service::ServiceHealth::degraded, true, service::TunnelCheck{},
                localize_current(kTunnelUnavailable, outcome.error()), rt.api_port);
    return fail(outcome.error());
  }
  service::TunnelCheck check = std::move(*outcome);
  const std::uint16_t active = effective(rt.active_provider.https_port);
  // The runtime remembers the move, so a kept entry reports it on later checks too: configured 443
  // and active 8443 give an effective port of 8443, relocated from 443.
  if (rt.relocated_from && *rt.relocated_from != active && check.up) {
    check.effective_https_port = active;
    check.relocated_from = rt.relocated_from;
  }
  const bool healthy = check.up && check.ready;
  // Counts checks in a row that weren't healthy and stops at the maximum instead of wrapping to 0.
  // The failure path above returns before reaching it.
  if (healthy) rt.unhealthy_count = 0;
  else if (rt.unhealthy_count < std::numeric_limits<std::uint32_t>::max()) ++rt.unhealthy_count;
  // Copied out first, because the check is moved away in the same call that needs its note.
  std::string note = check.note;
  env.publish(healthy ? service::ServiceHealth::up : service::ServiceHealth::degraded, true, std::move(check),
              std::move(note), rt.api_port);
  return {};
}

}  // namespace qv::service::tunnel
