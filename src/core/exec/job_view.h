// What an agent learns of its command: the job result (the answer of
// submission, status and cancel), how it is built from a job, its JSON
// form, and the agent-side lookups: status, cancel and the subscription
// that the long wait of the status endpoint waits on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/exec/exec_runtime.h"

namespace qv::exec {

struct ExecApprovalPart {
  std::string id;
  ExecApprovalTier tier = ExecApprovalTier::always;
  std::vector<std::string> risk_tags;
  std::uint64_t expires_in_sec = 0;
};

struct ExecJobView {
  std::string job_id;
  ExecJobStatus status = ExecJobStatus::running;
  bool sandboxed = true;
  ExecApprovalTier tier = ExecApprovalTier::auto_;
  std::optional<std::int32_t> exit_code;
  std::string stdout_text;
  std::string stderr_text;
  bool truncated = false;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> error;
  std::optional<std::string> sandbox_hint;
  std::vector<platform::QuarantinedGitItem> git_quarantined;
  bool git_check_incomplete = false;
  std::optional<std::uint32_t> retry_after_ms;
  std::optional<ExecApprovalPart> approval;
};

// Under the runtime lock: the job's view at `now` (retry hint, approval
// part, sandbox failure hint in the current UI language: a blocked child
// process, and a write the sandbox refused, named by the first line of the
// output that tells of it, with the folder the job may write in).
ExecJobView build_exec_job_result(const ExecJob& job, MonoTime now);

// Whether a sandboxed job's output suggests that the sandbox blocked a
// child process or a driver (an access denial together with a launch word).
bool sandbox_failure_suspected(std::string_view stderr_text, std::string_view stdout_text);


// The moved-aside git metadata as a JSON array of {path, moved_to, reason}.
nlohmann::ordered_json git_quarantined_json(const std::vector<platform::QuarantinedGitItem>& items);

// The JSON form, members in their fixed order; the git members only when
// there is something to say.
nlohmann::ordered_json exec_job_result_json(const ExecJobView& view);
void write_retry_after_ms(nlohmann::ordered_json& out, std::uint32_t ms);
void write_approval_part(nlohmann::ordered_json& out, const ExecApprovalPart& part);

// The job of `token_id` (another token's job is not found). Both run the
// expiry pass first and audit and announce what it did after the lock.
std::optional<ExecJobView> exec_job_status(ExecRuntime& runtime, std::string_view token_id, std::string_view job_id);
// Awaiting approval: the approval goes; running: the cancel flag is set
// (the launcher ends the process). Either way the job becomes cancelled
// with "cancelled" at once. A finished job is returned unchanged.
std::optional<ExecJobView> cancel_exec_job(ExecRuntime& runtime, std::string_view token_id, std::string_view job_id);

struct ExecJobSubscription {
  ExecJobView view;
  std::shared_ptr<WatchSignal> channel;  // the job's own change channel
  std::uint64_t seen = 0;                // its version when subscribed
  std::optional<MonoTime> approval_deadline;
};

// The job's view, its change channel with the version seen now, and its
// approval deadline; none for an unknown or another token's job.
std::optional<ExecJobSubscription> subscribe_exec_job(ExecRuntime& runtime, std::string_view job_id,
                                                      std::string_view token_id);

// The job's completion signal for a waiter of `token_id`; none for an
// unknown or another token's job.
std::shared_ptr<ExecStopEvent> exec_job_stop_event(ExecRuntime& runtime, std::string_view token_id,
                                                   std::string_view job_id);

}  // namespace qv::exec
