#include "core/exec/grant_views.h"

#include <algorithm>
#include <chrono>

#include "core/access/access_runtime.h"
#include "core/stores/labels.h"
#include "core/exec/abort.h"
#include "core/exec/expiry.h"

namespace qv::exec {

std::unordered_map<std::string, TokenActivity> token_activity(const ExecRuntimeState& state,
                                                              const ExecAuditSink* sink) {
  std::unordered_map<std::string, TokenActivity> out;
  std::unordered_map<std::string, MonoTime> preview_at;
  for (const auto& [id, job] : state.jobs) {
    if (job.status != ExecJobStatus::running) continue;
    TokenActivity& a = out[job.token_id];
    ++a.running_jobs;
    std::string masked = sink ? sink->redact(job.command) : job.command;
    auto at = preview_at.find(job.token_id);
    if (at == preview_at.end() || job.updated >= at->second) {
      preview_at[job.token_id] = job.updated;
      a.running_preview = command_preview(masked);
    }
    a.running_job_items.push_back({job.job_id, std::move(masked), job.workspace_path, job.started_ms});
  }
  for (auto& [token, a] : out)
    std::stable_sort(a.running_job_items.begin(), a.running_job_items.end(),
                     [](const RunningJobItem& x, const RunningJobItem& y) { return x.started_at_ms < y.started_at_ms; });
  for (const SessionApproval& s : state.sessions) ++out[s.owner_token_id].active_sessions;
  return out;
}

TimedGrantView timed_grant_view(const TimedGrant& g, std::string token_label, const TokenActivity* activity) {
  TimedGrantView v{.grant_id = g.grant_id,
                   .token_id = g.token_id,
                   .token_label = std::move(token_label),
                   .tier = g.tier,
                   .duration_sec = g.duration_sec,
                   .created_at = g.created_at,
                   .expires_at_ms = g.expires_at_ms,
                   .granted_by = g.granted_by};
  if (activity) {
    v.running_jobs = activity->running_jobs;
    v.running_preview = activity->running_preview;
    v.running_job_items = activity->running_job_items;
    v.active_sessions = activity->active_sessions;
  }
  return v;
}

std::vector<TimedGrantView> list_timed_grants(ExecRuntime& rt) {
  const auto sink = rt.audit_sink();
  std::vector<TimedGrantView> views;
  auto state = rt.lock();
  ExpiryPass pass = expire_overdue_exec_items(*state, std::chrono::steady_clock::now());
  const auto activity = token_activity(*state, sink.get());
  for (const auto& [token_id, grant] : state->grants) {
    std::string label = grant.token_label;
    if (rt.access())
      if (auto token = access::find_enabled_agent_token(*rt.access(), token_id))
        label = stores::token_display_label(token->velk_name, token->note, token->token_hint);
    auto a = activity.find(token_id);
    views.push_back(timed_grant_view(grant, std::move(label), a == activity.end() ? nullptr : &a->second));
  }
  state.unlock();
  finish_expiry(rt, pass);
  std::stable_sort(views.begin(), views.end(),
                   [](const TimedGrantView& a, const TimedGrantView& b) { return a.expires_at_ms < b.expires_at_ms; });
  return views;
}

nlohmann::ordered_json timed_grant_to_json_value(const TimedGrantView& v) {
  nlohmann::ordered_json o;
  o["grant_id"] = v.grant_id;
  o["token_id"] = v.token_id;
  o["token_label"] = v.token_label;
  o["tier"] = timed_grant_tier_text(v.tier);
  o["duration_sec"] = v.duration_sec;
  o["created_at"] = v.created_at;
  o["expires_at_ms"] = v.expires_at_ms;
  o["granted_by"] = v.granted_by;
  o["running_jobs"] = v.running_jobs;
  if (v.running_preview) o["running_preview"] = *v.running_preview;
  if (!v.running_job_items.empty()) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const RunningJobItem& i : v.running_job_items)
      items.push_back({{"job_id", i.job_id},
                       {"command", i.command},
                       {"workspace_path", i.workspace_path},
                       {"started_at_ms", i.started_at_ms}});
    o["running_job_items"] = std::move(items);
  }
  o["active_sessions"] = v.active_sessions;
  return o;
}

nlohmann::ordered_json timed_grant_list_to_json_value(const std::vector<TimedGrantView>& views) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const TimedGrantView& v : views) a.push_back(timed_grant_to_json_value(v));
  return a;
}

}  // namespace qv::exec
