#include "core/console/exec_lists.h"

#include <algorithm>
#include <chrono>

#include "core/exec/exec_runtime.h"
#include "core/exec/exec_views.h"

namespace qv::console {


ExecLists console_exec_lists(ExecRuntime& runtime) {
  ExecLists out;
  const auto now = std::chrono::steady_clock::now();
  auto state = runtime.lock();

  std::vector<PendingApproval> pending;
  for (const auto& [id, p] : state->pending)
    if (p.deadline > now) pending.push_back(p);
  std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.deadline < b.deadline; });
  out.pending_approvals = pending_approval_to_json_value(pending);

  std::vector<const TimedGrant*> grants;
  for (const auto& [token, g] : state->grants)
    if (g.deadline > now) grants.push_back(&g);
  std::sort(grants.begin(), grants.end(), [](auto* a, auto* b) { return a->deadline < b->deadline; });
  for (const auto* g : grants) {
    std::uint64_t running = 0, sessions = 0;
    for (const auto& [id, job] : state->jobs)
      if (job.token_id == g->token_id && job.status == ExecJobStatus::running) ++running;
    for (const auto& s : state->sessions)
      if (s.owner_token_id == g->token_id && s.deadline > now) ++sessions;
    json::Value o = json::Value::object();
    o["grant_id"] = g->grant_id;
    o["token_id"] = g->token_id;
    o["token_label"] = g->token_label;
    o["tier"] = timed_grant_tier_text(g->tier);
    o["duration_sec"] = g->duration_sec;
    o["created_at"] = g->created_at;
    o["expires_at_ms"] = g->expires_at_ms;
    o["granted_by"] = g->granted_by;
    o["running_jobs"] = running;
    o["active_sessions"] = sessions;
    out.timed_grants.push_back(std::move(o));
  }

  std::vector<const SessionApproval*> live;
  for (const auto& s : state->sessions)
    if (s.deadline > now) live.push_back(&s);
  std::stable_sort(live.begin(), live.end(), [](auto* a, auto* b) {
    return std::tie(a->token_label, a->workspace_path) < std::tie(b->token_label, b->workspace_path);
  });
  std::vector<ExecSessionView> sessions;
  for (const auto* s : live) sessions.push_back({s->token_id, s->token_label, s->workspace_path, s->expires_at_ms, false});
  std::vector<const ExpiredSessionEntry*> history;
  for (const auto& e : state->expired_sessions) history.push_back(&e);
  std::stable_sort(history.begin(), history.end(),
                   [](auto* a, auto* b) { return a->expires_at_ms > b->expires_at_ms; });
  for (const auto* e : history) sessions.push_back({e->token_id, e->token_label, e->workspace_path, e->expires_at_ms, true});
  out.sessions = exec_session_to_json_value(sessions);

  out.recent_execs = recent_exec_to_json_value({state->recent.begin(), state->recent.end()});
  return out;
}

}  // namespace qv::console
