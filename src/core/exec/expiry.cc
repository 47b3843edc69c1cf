#include "core/exec/expiry.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/exec/exec_audit.h"
#include "core/base/time.h"

namespace qv::exec {

namespace {

void expire_approvals(ExecRuntimeState& state, MonoTime now, ExpiryPass& pass) {
  const bool had = !state.pending.empty();
  std::vector<std::string> due;
  for (const auto& [id, a] : state.pending)
    if (a.deadline <= now) due.push_back(id);
  for (const auto& id : due) {
    auto node = state.pending.extract(id);
    PendingApproval& a = node.mapped();
    auto job = state.jobs.find(a.job_id);
    if (job == state.jobs.end() || job->second.status != ExecJobStatus::awaiting_approval) continue;
    ExecJob& j = job->second;
    j.status = ExecJobStatus::expired;
    j.error = "approval timed out";
    j.updated = now;
    j.approval_id.reset();
    signal_exec_cancel(*j.stop);
    notify_exec_state_changed(*j.channel);
    const std::string expired_at = now_rfc3339_local();
    upsert_recent_exec(state.recent, RecentExec{.job_id = a.job_id,
                                                .token_id = a.owner_token_id,
                                                .token_label = a.owner_token_label,
                                                .command = a.command,
                                                .workspace_path = a.workspace_path,
                                                .approval_source = "expired",
                                                .updated_at = expired_at,
                                                .actor = "expired",
                                                .created_at = a.created_at,
                                                .expired_at = expired_at,
                                                .exit_code = std::nullopt,
                                                .sandboxed = a.sandboxed,
                                                .tier = a.tier,
                                                .status = ExecJobStatus::expired});
    pass.approvals.push_back(ExpiredApprovalItem{a.id, a.job_id, a.root, a.cwd, a.owner_token_id,
                                                 a.owner_token_label, a.created_at, expired_at});
    pass.changed = true;
  }
  pass.approvals_emptied = had && state.pending.empty();
}

void expire_sessions(ExecRuntimeState& state, MonoTime now, ExpiryPass& pass) {
  for (auto it = state.sessions.begin(); it != state.sessions.end();) {
    if (it->deadline > now) {
      ++it;
      continue;
    }
    const SessionApproval s = std::move(*it);
    it = state.sessions.erase(it);
    std::erase_if(state.expired_sessions, [&](const ExpiredSessionEntry& e) {
      return e.token_id == s.token_id && e.workspace_path == s.workspace_path;
    });
    state.expired_sessions.push_front(ExpiredSessionEntry{now, s.token_id, s.token_label, s.workspace_path,
                                                          s.expires_at_ms, true});
    while (state.expired_sessions.size() > kExpiredSessionLimit) state.expired_sessions.pop_back();
    pass.changed = true;
  }
  const std::size_t before = state.expired_sessions.size();
  std::erase_if(state.expired_sessions, [&](const ExpiredSessionEntry& e) {
    return now - e.expired_at > std::chrono::seconds(kExpiredSessionAgeSec);
  });
  if (state.expired_sessions.size() != before) pass.changed = true;
}

void expire_grants(ExecRuntimeState& state, MonoTime now, ExpiryPass& pass) {
  const std::int64_t wall = now_unix_ms();
  const std::uint64_t wall_ms = wall < 0 ? 0 : static_cast<std::uint64_t>(wall);
  for (auto it = state.grants.begin(); it != state.grants.end();) {
    const TimedGrant& g = it->second;
    if (g.deadline > now && (g.expires_at_ms == 0 || g.expires_at_ms > wall_ms)) {
      ++it;
      continue;
    }
    pass.grants.push_back(ExpiredGrantItem{g.grant_id, g.token_id, g.token_label, g.created_at, now_rfc3339_local(),
                                           g.duration_sec, g.tier});
    it = state.grants.erase(it);
    pass.changed = true;
  }
}

void drop_job(ExecRuntimeState& state, std::unordered_map<std::string, ExecJob>::iterator it) {
  // Waiters on the job see its channel close.
  it->second.channel->close();
  state.jobs.erase(it);
}

void bound_jobs(ExecRuntimeState& state, MonoTime now) {
  for (auto it = state.jobs.begin(); it != state.jobs.end();) {
    auto next = std::next(it);
    if (!exec_job_status_is_live(it->second.status) &&
        now - it->second.updated > std::chrono::seconds(kFinishedJobRetentionSec))
      drop_job(state, it);
    it = next;
  }
  while (state.jobs.size() > kJobTableSoftLimit) {
    auto oldest = state.jobs.end();
    for (auto it = state.jobs.begin(); it != state.jobs.end(); ++it)
      if (!exec_job_status_is_live(it->second.status) &&
          (oldest == state.jobs.end() || it->second.updated < oldest->second.updated))
        oldest = it;
    if (oldest == state.jobs.end()) break;
    drop_job(state, oldest);
  }
}

}  // namespace

ExpiryPass expire_overdue_exec_items(ExecRuntimeState& state, MonoTime now) {
  ExpiryPass pass;
  expire_approvals(state, now, pass);
  expire_sessions(state, now, pass);
  expire_grants(state, now, pass);
  bound_jobs(state, now);
  return pass;
}

void audit_approval_expired(ExecRuntime& runtime, const std::vector<ExpiredApprovalItem>& items) {
  for (const auto& i : items)
    record_exec_audit(runtime, "system", "/internal/approval-expired", i.root, i.cwd,
                      fmt::format("approval_expired: {} (job={}, created_at={}, expired_at={})", i.approval_id,
                                  i.job_id, i.created_at, i.expired_at),
                      408, i.owner_token_id, i.owner_token_label, "expired");
}

void audit_timed_grant_expired(ExecRuntime& runtime, const std::vector<ExpiredGrantItem>& items) {
  for (const auto& i : items)
    record_exec_audit(runtime, "system", "/internal/timed-grant-expired", "", "",
                      fmt::format("timed_grant_expired ({}, {}s, grant={}, created_at={}, expired_at={})",
                                  timed_grant_tier_text(i.tier), i.duration_sec, i.grant_id, i.created_at,
                                  i.expired_at),
                      200, i.token_id, i.token_label, "expired");
}

void audit_expiry(ExecRuntime& runtime, const ExpiryPass& pass) {
  audit_approval_expired(runtime, pass.approvals);
  audit_timed_grant_expired(runtime, pass.grants);
}

void finish_expiry(ExecRuntime& runtime, const ExpiryPass& pass) {
  audit_expiry(runtime, pass);
  if (pass.approvals_emptied) fire_exec_event(runtime, ExecEventKind::approvals_cleared);
  else if (pass.changed) fire_exec_event(runtime, ExecEventKind::state_changed);
}

std::vector<PendingApproval> sweep_exec_expiry(ExecRuntime& runtime) {
  std::vector<PendingApproval> out;
  ExpiryPass pass;
  {
    auto state = runtime.lock();
    pass = expire_overdue_exec_items(*state, std::chrono::steady_clock::now());
    for (const auto& [id, a] : state->pending) out.push_back(a);
  }
  finish_expiry(runtime, pass);
  std::stable_sort(out.begin(), out.end(),
                   [](const PendingApproval& a, const PendingApproval& b) { return a.expires_at_ms < b.expires_at_ms; });
  return out;
}

}  // namespace qv::exec
