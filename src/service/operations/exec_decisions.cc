#include "service/operations/exec_decisions.h"

#include "core/base/language.h"
#include "core/console/approval_runtime.h"
#include "core/exec/approvals.h"
#include "core/stores/log_records.h"
#include "service/state/service_controller.h"

namespace qv::service::operations {

namespace {

constexpr Message kRemoteOnly{{
    "已启用“仅远程网页”模式，本机桌面审批已停用。请在远程控制台中审批，或先切换回“远程优先”或关闭远程审批。",
    "Remote Web Only mode is active; local desktop approval is disabled. Approve from the remote console, or switch "
    "back to Remote Preferred / disable remote approval first.",
    "「リモート Web のみ」モードが有効なため、このデスクトップでの承認は無効です。リモートコンソールで承認するか、先に「リモート優先」に戻すかリモート承認を無効にしてください。",
    "'원격 웹 전용' 모드가 켜져 있어 로컬 데스크톱 승인이 비활성화되었습니다. 원격 콘솔에서 승인하거나, 먼저 '원격 우선'으로 되돌리거나 원격 승인을 끄세요.",
}};
constexpr Message kGrantEnabled{{
    "已为 {} 开启限时免审批（档位：{}，时长：{} 秒，仅存内存）",
    "Enabled timed approval-free access for {} (tier: {}, duration: {} seconds, in memory only)",
    "{} に時間制限付き自動承認を有効にしました（レベル: {}、期間: {} 秒、メモリ内のみ保持）",
    "{}에 시간 제한 자동 승인을 활성화했습니다(등급: {}, 기간: {}초, 메모리 전용)",
}};
constexpr Message kGrantsRevoked{{
    "已收回 {} 项限时免审批授权",
    "Revoked {} timed approval-free grant(s)",
    "{} 件の時間制限付き自動承認を取り消しました",
    "시간 제한 자동 승인 {}건을 회수했습니다",
}};
constexpr Message kGrantsRevokedAborted{{
    "已收回 {} 项限时免审批授权并中止 {} 个运行中任务",
    "Revoked {} timed approval-free grant(s) and aborted {} running job(s)",
    "{} 件の時間制限付き自動承認を取り消し、実行中のジョブ {} 件を中止しました",
    "시간 제한 자동 승인 {}건을 회수하고 실행 중인 작업 {}건을 중단했습니다",
}};

bool remote_only_active(const ServiceController& c) {
  return c.approval && c.approval->enabled.load() && c.approval->current_mode() == stores::RemoteApprovalMode::remote_only;
}

void log_line(ServiceController& c, std::string_view level, const LocalizedText& message) {
  if (c.runtime_log) stores::write_app_log_line(*c.runtime_log, level, message);
}

}  // namespace

Result<bool> resolve_pending_exec_approval(ServiceController& c, std::string_view id, exec::ApprovalDecision decision) {
  if (decision != exec::ApprovalDecision::deny && remote_only_active(c)) {
    const Language language = c.desktop_state.read()->language;
    return fail(localize(language, kRemoteOnly));
  }
  exec::DecideOutcome outcome = exec::decide_approval(c.exec, exec::DesktopActor{}, id, decision);
  if (outcome.kind == exec::DecideOutcome::Kind::refused) return fail(std::move(outcome.refusal));
  if (outcome.kind == exec::DecideOutcome::Kind::not_found) return false;
  c.status_channel.mark_changed();
  return true;
}

Result<std::vector<exec::TimedGrantView>> grant_timed_auto_approve_from_desktop(ServiceController& c,
                                                                          const std::vector<std::string>& token_ids,
                                                                          exec::TimedGrantTier tier,
                                                                          std::uint64_t duration_sec) {
  auto views = exec::create_timed_grant(c.exec, token_ids, tier, duration_sec, exec::DesktopActor{});
  if (!views) return views;
  for (const exec::TimedGrantView& v : *views)
    log_line(c, "warning", localize_all(kGrantEnabled, v.token_label, exec::timed_grant_tier_text(v.tier), v.duration_sec));
  c.status_channel.mark_changed();
  return views;
}

exec::RevokeTimedGrantsResult revoke_timed_auto_approve_from_desktop(
    ServiceController& c, const std::optional<std::vector<std::string>>& grant_ids, bool abort_running,
    bool clear_sessions) {
  exec::RevokeTimedGrantsResult r = exec::revoke_timed_grants(c.exec, grant_ids, abort_running, clear_sessions, exec::DesktopActor{});
  if (r.revoked_grants == 0 && r.aborted_jobs == 0 && r.cleared_sessions == 0) return r;
  log_line(c, "info",
           r.aborted_jobs ? localize_all(kGrantsRevokedAborted, r.revoked_grants, r.aborted_jobs)
                          : localize_all(kGrantsRevoked, r.revoked_grants));
  c.status_channel.mark_changed();
  return r;
}

}  // namespace qv::service::operations
