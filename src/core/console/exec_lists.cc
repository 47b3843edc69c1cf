#include "core/console/exec_lists.h"

#include <algorithm>
#include <chrono>

#include "core/exec/exec_runtime.h"

namespace qv::console {

namespace {

json::Value opt_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

json::Value pending_json(const PendingApproval& p) {
  json::Value o = json::Value::object();
  o["id"] = p.id;
  o["job_id"] = p.job_id;
  o["kind"] = p.kind;
  o["token_id"] = p.token_id;
  o["velk_name"] = opt_text(p.velk_name);
  o["previous_velk_name"] = opt_text(p.previous_velk_name);
  o["token_note"] = p.token_note;
  o["token_hint"] = p.token_hint;
  o["tier"] = exec_approval_tier_json(p.tier);
  o["allow_session"] = p.allow_session;
  o["root"] = p.root;
  o["cwd"] = p.cwd;
  o["workspace_path"] = p.workspace_path;
  o["mode"] = exec_mode_json(p.mode);
  o["command"] = p.command;
  o["sandboxed"] = p.sandboxed;
  o["risk_tags"] = p.risk_tags;
  o["reason"] = opt_text(p.reason);
  o["created_at"] = p.created_at;
  o["expires_at_ms"] = p.expires_at_ms;
  return o;
}

json::Value recent_json(const RecentExec& r) {
  json::Value o = json::Value::object();
  o["job_id"] = r.job_id;
  o["token_id"] = r.token_id;
  o["token_label"] = r.token_label;
  o["command"] = r.command;
  o["workspace_path"] = r.workspace_path;
  o["sandboxed"] = r.sandboxed;
  o["tier"] = exec_approval_tier_json(r.tier);
  o["status"] = exec_job_status_json(r.status);
  o["exit_code"] = r.exit_code ? json::Value(*r.exit_code) : json::Value(nullptr);
  o["approval_source"] = r.approval_source;
  o["actor"] = opt_text(r.actor);
  if (r.created_at) o["created_at"] = *r.created_at;
  if (r.expired_at) o["expired_at"] = *r.expired_at;
  o["updated_at"] = r.updated_at;
  return o;
}

json::Value session_json(const std::string& token_id, const std::string& label, const std::string& path,
                         std::uint64_t expires_at_ms, bool expired) {
  json::Value o = json::Value::object();
  o["token_id"] = token_id;
  o["token_label"] = label;
  o["workspace_path"] = path;
  o["expires_at_ms"] = expires_at_ms;
  o["expired"] = expired;
  return o;
}

}  // namespace

ExecLists console_exec_lists(ExecRuntime& runtime) {
  ExecLists out;
  const auto now = std::chrono::steady_clock::now();
  auto state = runtime.lock();

  std::vector<const PendingApproval*> pending;
  for (const auto& [id, p] : state->pending)
    if (p.deadline > now) pending.push_back(&p);
  std::sort(pending.begin(), pending.end(), [](auto* a, auto* b) { return a->deadline < b->deadline; });
  for (const auto* p : pending) out.pending_approvals.push_back(pending_json(*p));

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
  for (const auto* s : live)
    out.sessions.push_back(session_json(s->token_id, s->token_label, s->workspace_path, s->expires_at_ms, false));
  std::vector<const ExpiredSessionEntry*> history;
  for (const auto& e : state->expired_sessions) history.push_back(&e);
  std::stable_sort(history.begin(), history.end(),
                   [](auto* a, auto* b) { return a->expires_at_ms > b->expires_at_ms; });
  for (const auto* e : history)
    out.sessions.push_back(session_json(e->token_id, e->token_label, e->workspace_path, e->expires_at_ms, true));

  for (const auto& r : state->recent) out.recent_execs.push_back(recent_json(r));
  return out;
}

}  // namespace qv::console
