// The exec lists the desktop window and the console show: pending
// approvals, project session approvals (live, then recently expired) and
// recent executions, each a snapshot taken after the expiry pass, with
// their JSON forms. The timed-grant list is in grant_views.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/exec/exec_runtime.h"

namespace qv::exec {

struct ExecSessionView {
  std::string token_id;
  std::string token_label;
  std::string workspace_path;
  std::uint64_t expires_at_ms = 0;
  bool expired = false;
};

// Live sessions sorted by label, then workspace path (byte order), then
// the expired history, newest expires_at_ms first. A live token's current
// label is shown, else the stored one.
std::vector<ExecSessionView> list_exec_sessions(ExecRuntime& runtime);

// The recent-exec list, newest first.
std::vector<RecentExec> list_recent_execs(ExecRuntime& runtime);

// JSON arrays, one object per record in list order, members in the order
// the window and the console read them.
nlohmann::ordered_json pending_approval_to_json_value(const std::vector<PendingApproval>& approvals);
nlohmann::ordered_json exec_session_to_json_value(const std::vector<ExecSessionView>& sessions);
nlohmann::ordered_json recent_exec_to_json_value(const std::vector<RecentExec>& records);

}  // namespace qv::exec
