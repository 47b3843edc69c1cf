// Every started command runs on a thread of its own: it launches the job
// (launcher.h), stores the outcome in the job table, updates the job's
// recent-exec record, writes one audit entry and announces the end.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/exec/job_spec.h"
#include "core/exec/exec_runtime.h"

namespace qv::exec {

// What starting a job hands to its thread.
struct ExecJobStart {
  std::string job_id;
  std::string token_id;
  std::string token_label;
  ExecJobSpec spec;
  std::string workspace_path;  // display form of the working folder
  std::string command_line;    // display command line
  ExecApprovalTier tier = ExecApprovalTier::auto_;
  std::shared_ptr<std::atomic<bool>> cancel;  // the job's own
  std::shared_ptr<ExecStopEvent> stop;        // the job's own
  // The caller's client text, or the decider's kind ("desktop",
  // "remote_web", "timed_grant").
  std::string client;
  // "auto", "session", "timed_sandbox", "timed_full", "approved_once",
  // "approved_session".
  std::string approval_source;
  std::optional<std::string> actor;
};

// Runs the job on a thread of its own: one kept idle from an earlier job
// when there is one, else a new one (detached, never joined). The job must
// already be in the table with status running.
void start_exec_job_thread(std::shared_ptr<ExecRuntime> runtime, ExecJobStart start);

// The thread's body; blocks for the life of the command.
void run_exec_job(const std::shared_ptr<ExecRuntime>& runtime, const ExecJobStart& start);

}  // namespace qv::exec
