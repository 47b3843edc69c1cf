// What the desktop, the tray and the console show of each live timed
// grant: the grant itself with what its token is doing right now (its
// running commands, a one-line preview of the latest, its session
// approvals).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/exec/exec_runtime.h"

namespace qv::exec {

struct RunningJobItem {
  std::string job_id;
  std::string command;  // masked, not shortened
  std::string workspace_path;
  std::uint64_t started_at_ms = 0;
};

struct TimedGrantView {
  std::string grant_id;
  std::string token_id;
  std::string token_label;
  TimedGrantTier tier = TimedGrantTier::sandbox;
  std::uint64_t duration_sec = 0;
  std::string created_at;
  std::uint64_t expires_at_ms = 0;
  std::string granted_by;
  std::uint64_t running_jobs = 0;
  std::optional<std::string> running_preview;
  std::vector<RunningJobItem> running_job_items;  // ascending by start time
  std::uint64_t active_sessions = 0;
};

// One token's running jobs and session approvals.
struct TokenActivity {
  std::uint64_t running_jobs = 0;
  std::optional<std::string> running_preview;  // of the job updated last
  std::vector<RunningJobItem> running_job_items;
  std::uint64_t active_sessions = 0;
};

// The activity of every token that has some, from one walk over the jobs
// and one over the session approvals. Commands are masked through `sink`
// when there is one. The caller holds the runtime lock.
std::unordered_map<std::string, TokenActivity> token_activity(const ExecRuntimeState& state, const ExecAuditSink* sink);

TimedGrantView timed_grant_view(const TimedGrant& grant, std::string token_label, const TokenActivity* activity);

// One view per live grant (after the expiry pass), ascending by
// expires_at_ms. The label is the token's current one while the token is
// enabled, else the one stored in the grant.
std::vector<TimedGrantView> list_timed_grants(ExecRuntime& runtime);

// Members in order: grant_id, token_id, token_label, tier, duration_sec,
// created_at, expires_at_ms, granted_by, running_jobs, running_preview
// (when present), running_job_items (when not empty), active_sessions.
nlohmann::ordered_json timed_grant_to_json_value(const TimedGrantView& view);
nlohmann::ordered_json timed_grant_list_to_json_value(const std::vector<TimedGrantView>& views);

}  // namespace qv::exec
