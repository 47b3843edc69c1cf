// The records that the exec runtime keeps in memory: jobs, pending
// approvals, project session approvals and their expired history, the
// recent-exec list and timed grants. None of them is ever saved; all start
// empty at every start.
//
// Deadlines and ages use the monotonic clock; `_ms` fields are wall-clock
// milliseconds since 1970 for display.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <atomic>

#include "core/exec/job_spec.h"
#include "core/exec/exec_types.h"
#include "core/base/mutex.h"
#include "core/base/watch.h"
#include "platform/sandbox.h"

namespace qv::exec {

using MonoTime = std::chrono::steady_clock::time_point;

// A one-way "stop" flag that threads can wait on.
struct ExecStopEvent {
  Mutex mu;
  CondVar cv;
  bool set GUARDED_BY(mu) = false;

  // Waits until set or the deadline passes; true when set.
  bool wait_until(MonoTime deadline);
};

// Sets the event and wakes every thread waiting on it. It does not change
// the job's status: callers set the cancel flag and the status themselves.
void signal_exec_cancel(ExecStopEvent& event);

struct ExecJob {
  std::string job_id;
  std::string token_id;
  std::string token_label;
  std::string root;  // trimmed alias of the request
  std::string cwd;   // trimmed working-folder text of the request
  std::string workspace_key;
  bool workspace_flag = true;
  std::string workspace_path;  // display form of the checked folder
  std::string command;         // display command line
  std::vector<std::string> risk_tags;
  ExecApprovalTier tier = ExecApprovalTier::auto_;
  bool sandboxed = true;
  std::optional<std::string> approval_id;  // while waiting for a decision
  ExecJobStatus status = ExecJobStatus::awaiting_approval;

  // Outcome, empty until the job ends.
  std::string stdout_text;
  std::string stderr_text;
  bool truncated = false;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> error;
  std::optional<std::uint64_t> duration_ms;
  // Git metadata the command left that would run a program, moved aside
  // when it ended; whether that check could not finish (the job failed).
  std::vector<platform::QuarantinedGitItem> git_quarantined;
  bool git_check_incomplete = false;

  MonoTime created{};
  std::uint64_t started_ms = 0;  // 0 while waiting
  MonoTime updated{};            // renewed at every status change
  std::optional<MonoTime> approval_deadline;

  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ExecStopEvent> stop = std::make_shared<ExecStopEvent>();
  // Waiters for this one job (the agent's long wait on its result).
  std::shared_ptr<WatchSignal> channel = std::make_shared<WatchSignal>();
};

// A command held for the user's decision. The job spec and launch details
// that the job thread needs are prepared by command submission.
struct PendingApproval {
  std::string id;
  std::string job_id;
  std::string kind = "exec";
  std::string token_id;
  std::optional<std::string> velk_name;
  std::optional<std::string> previous_velk_name;
  std::string token_note;
  std::string token_hint;
  ExecApprovalTier tier = ExecApprovalTier::always;
  bool allow_session = false;
  std::string root;
  std::string cwd;
  std::string workspace_path;
  ExecMode mode = ExecMode::direct;
  std::string command;
  bool sandboxed = true;
  std::vector<std::string> risk_tags;
  std::optional<std::string> reason;
  std::string created_at;  // local RFC 3339
  std::uint64_t expires_at_ms = 0;
  std::string owner_token_id;
  std::string owner_token_label;
  std::string workspace_key;
  bool workspace_flag = true;
  MonoTime deadline{};
  bool announced = false;
  // What the job thread needs once the approval is granted.
  ExecJobSpec spec;
};

// A project session approval, keyed by owner token id and workspace key.
struct SessionApproval {
  std::string owner_token_id;  // key, byte for byte
  std::string workspace_key;   // key, compared as a path
  bool workspace_flag = true;  // kept beside the key, not compared
  std::string token_id;
  std::string token_label;
  std::string root;
  std::string cwd;
  std::string workspace_path;
  MonoTime deadline{};
  std::uint64_t expires_at_ms = 0;
};

struct ExpiredSessionEntry {
  MonoTime expired_at{};
  std::string token_id;
  std::string token_label;
  std::string workspace_path;
  std::uint64_t expires_at_ms = 0;
  bool expired = true;
};

struct RecentExec {
  std::string job_id;  // key
  std::string token_id;
  std::string token_label;
  std::string command;
  std::string workspace_path;
  std::string approval_source;
  std::string updated_at;
  std::optional<std::string> actor;
  std::optional<std::string> created_at;
  std::optional<std::string> expired_at;
  std::optional<std::int32_t> exit_code;
  bool sandboxed = true;
  ExecApprovalTier tier = ExecApprovalTier::auto_;
  ExecJobStatus status = ExecJobStatus::running;
  std::vector<platform::QuarantinedGitItem> git_quarantined;
};

// Approval-free execution for one token until a deadline.
struct TimedGrant {
  std::string grant_id;  // "tmg_" + 16 random characters
  std::string token_id;
  std::string token_label;
  std::string created_at;  // local RFC 3339
  std::string granted_by;
  MonoTime deadline{};
  std::uint64_t duration_sec = 0;
  std::uint64_t expires_at_ms = 0;
  TimedGrantTier tier = TimedGrantTier::sandbox;
};

}  // namespace qv::exec
