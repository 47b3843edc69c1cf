/*
 * Tests each held session approval, timed grant and live job against the access rules as they
 * stand now, and drops or ends those that fail. The tables change under one hold of the runtime
 * lock; copies of what was removed are carried out of it, and the event and audit entries are made
 * from them after the unlock. Approvals and jobs are tested by their own folder, grants only by
 * whether their token may still run commands at all.
 */
#include "core/exec/invalidation.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/access/access_runtime.h"
#include "core/access/authorize.h"
#include "core/access/root_maps.h"
#include "core/exec/approval_actor.h"
#include "core/exec/approvals.h"
#include "core/exec/exec_audit.h"
#include "core/exec/workspace.h"

namespace qv::exec {

namespace {

struct EndedJob {
  std::string job_id, root, cwd, token_id, token_label;
};

}  // namespace

bool token_may_run_commands(const access::AccessRuntime& access, const stores::AgentTokenRecord& token) {
  return token.scopes.exec && access::has_exec_workspace(access, token);
}

bool exec_scope_still_authorized(const access::AccessRuntime& access, std::string_view token_id, std::string_view root,
                                 std::string_view cwd, std::string_view workspace_key) {
  auto token = access::find_enabled_agent_token(access, token_id);
  if (!token) return false;
  auto folder = access::authorize_exec_cwd(access, *token, root, cwd);
  if (!folder) return false;
  // The key is worked out again from where the folder resolves now, so a path that still passes
  // the check but leads to another place than at admission is refused.
  return same_workspace_key(exec_workspace_key(folder->target.canonical_target).first, workspace_key);
}

void invalidate_approvals_on_access_change(ExecRuntime& rt) {
  const std::shared_ptr<access::AccessRuntime>& access = rt.access();
  // Without an access runtime there is nothing to judge by, so everything held stays as it is.
  if (!access) return;
  const MonoTime now = std::chrono::steady_clock::now();

  auto state = rt.lock();
  const bool had_pending = !state->pending.empty();
  const std::size_t sessions_before = state->sessions.size();
  std::erase_if(state->sessions, [&](const SessionApproval& s) {
    return !exec_scope_still_authorized(*access, s.owner_token_id, s.root, s.cwd, s.workspace_key);
  });
  const bool sessions_removed = state->sessions.size() != sessions_before;

  std::vector<TimedGrant> grants_removed;
  for (auto it = state->grants.begin(); it != state->grants.end();) {
    auto token = access::find_enabled_agent_token(*access, it->first);
    if (token && token_may_run_commands(*access, *token)) {
      ++it;
      continue;
    }
    // Moved out before the erase, since the audit entry below still needs the grant's id, tier and
    // label.
    grants_removed.push_back(std::move(it->second));
    it = state->grants.erase(it);
  }

  std::vector<EndedJob> ended;
  for (auto& [id, job] : state->jobs) {
    if (!exec_job_status_is_live(job.status)) continue;
    if (exec_scope_still_authorized(*access, job.token_id, job.root, job.cwd, job.workspace_key)) continue;
    job.cancel->store(true);
    job.status = job.status == ExecJobStatus::awaiting_approval ? ExecJobStatus::denied : ExecJobStatus::cancelled;
    job.error = "file access changed";
    job.updated = now;
    job.approval_deadline.reset();
    // The job itself stays in the table with its final status; only its pending entry goes, so
    // that no decision can still find it.
    if (job.approval_id) state->pending.erase(*job.approval_id);
    job.approval_id.reset();
    ended.push_back({job.job_id, job.root, job.cwd, job.token_id, job.token_label});
    signal_exec_cancel(*job.stop);
    notify_exec_state_changed(*job.channel);
  }
  // Only emptying a non-empty pending set counts as cleared: if one of two waiting jobs loses
  // access, an entry is left and the kind is state_changed.
  const ExecEventKind kind =
      had_pending && state->pending.empty() ? ExecEventKind::approvals_cleared : ExecEventKind::state_changed;
  const bool grants_left = !state->grants.empty();
  state.unlock();

  if (!grants_left) rt.stop_expiry_task();
  if (!sessions_removed && grants_removed.empty() && ended.empty()) return;
  fire_exec_event(rt, kind);
  const std::string actor = format_approval_actor(DesktopActor{});
  for (const TimedGrant& g : grants_removed)
    record_exec_audit(rt, "system", "/internal/timed-grant", "", "",
                      fmt::format("timed_grant_revoked ({}, grant={}, reason=access_changed)",
                                  timed_grant_tier_text(g.tier), g.grant_id),
                      200, g.token_id, g.token_label, actor);
  for (const EndedJob& j : ended)
    record_exec_audit(rt, "desktop", "/agent/v1/exec", j.root, j.cwd, fmt::format("{}: file access changed", j.job_id), 403,
                      j.token_id, j.token_label, actor);
}

}  // namespace qv::exec
