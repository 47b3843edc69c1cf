#include "core/exec/exec_views.h"

#include "core/exec/job_view.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/access/access_runtime.h"
#include "core/stores/labels.h"
#include "core/exec/expiry.h"

namespace qv::exec {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::vector<ExecSessionView> list_exec_sessions(ExecRuntime& rt) {
  std::vector<ExecSessionView> live, history;
  auto label_of = [&](const std::string& token_id, const std::string& stored) {
    if (rt.access())
      if (auto token = access::find_enabled_agent_token(*rt.access(), token_id))
        return stores::token_display_label(token->velk_name, token->note, token->token_hint);
    return stored;
  };
  auto state = rt.lock();
  ExpiryPass pass = expire_overdue_exec_items(*state, std::chrono::steady_clock::now());
  for (const SessionApproval& s : state->sessions)
    live.push_back({s.token_id, label_of(s.token_id, s.token_label), s.workspace_path, s.expires_at_ms, false});
  for (const ExpiredSessionEntry& e : state->expired_sessions)
    history.push_back({e.token_id, label_of(e.token_id, e.token_label), e.workspace_path, e.expires_at_ms, true});
  state.unlock();
  finish_expiry(rt, pass);

  std::stable_sort(live.begin(), live.end(), [](const ExecSessionView& a, const ExecSessionView& b) {
    if (a.token_label != b.token_label) return a.token_label < b.token_label;
    return a.workspace_path < b.workspace_path;
  });
  std::stable_sort(history.begin(), history.end(), [](const ExecSessionView& a, const ExecSessionView& b) {
    return a.expires_at_ms > b.expires_at_ms;
  });
  live.insert(live.end(), history.begin(), history.end());
  return live;
}

std::vector<RecentExec> list_recent_execs(ExecRuntime& rt) {
  auto state = rt.lock();
  ExpiryPass pass = expire_overdue_exec_items(*state, std::chrono::steady_clock::now());
  std::vector<RecentExec> out(state->recent.begin(), state->recent.end());
  state.unlock();
  finish_expiry(rt, pass);
  return out;
}

nlohmann::ordered_json pending_approval_to_json_value(const std::vector<PendingApproval>& approvals) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const PendingApproval& a : approvals) {
    nlohmann::ordered_json o;
    o["id"] = a.id;
    o["job_id"] = a.job_id;
    o["kind"] = a.kind;
    o["token_id"] = a.token_id;
    o["velk_name"] = optional_text(a.velk_name);
    o["previous_velk_name"] = optional_text(a.previous_velk_name);
    o["token_note"] = a.token_note;
    o["token_hint"] = a.token_hint;
    o["tier"] = exec_approval_tier_json(a.tier);
    o["allow_session"] = a.allow_session;
    o["root"] = a.root;
    o["cwd"] = a.cwd;
    o["workspace_path"] = a.workspace_path;
    o["mode"] = exec_mode_json(a.mode);
    o["command"] = a.command;
    o["sandboxed"] = a.sandboxed;
    o["risk_tags"] = a.risk_tags;
    o["reason"] = optional_text(a.reason);
    o["created_at"] = a.created_at;
    o["expires_at_ms"] = a.expires_at_ms;
    out.push_back(std::move(o));
  }
  return out;
}

nlohmann::ordered_json exec_session_to_json_value(const std::vector<ExecSessionView>& sessions) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ExecSessionView& s : sessions)
    out.push_back({{"token_id", s.token_id},
                   {"token_label", s.token_label},
                   {"workspace_path", s.workspace_path},
                   {"expires_at_ms", s.expires_at_ms},
                   {"expired", s.expired}});
  return out;
}

nlohmann::ordered_json recent_exec_to_json_value(const std::vector<RecentExec>& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const RecentExec& r : records) {
    nlohmann::ordered_json o;
    o["job_id"] = r.job_id;
    o["token_id"] = r.token_id;
    o["token_label"] = r.token_label;
    o["command"] = r.command;
    o["workspace_path"] = r.workspace_path;
    o["sandboxed"] = r.sandboxed;
    o["tier"] = exec_approval_tier_json(r.tier);
    o["status"] = exec_job_status_json(r.status);
    o["exit_code"] = r.exit_code ? nlohmann::ordered_json(*r.exit_code) : nlohmann::ordered_json(nullptr);
    o["approval_source"] = r.approval_source;
    o["actor"] = optional_text(r.actor);
    if (r.created_at) o["created_at"] = *r.created_at;
    if (r.expired_at) o["expired_at"] = *r.expired_at;
    o["updated_at"] = r.updated_at;
    if (!r.git_quarantined.empty()) o["git_quarantined"] = git_quarantined_json(r.git_quarantined);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace qv::exec
