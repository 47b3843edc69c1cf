// How a job's end is derived from what the launcher reported: the status,
// error, audit code and texts the job thread stores and audits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/exec/exec_types.h"
#include "core/exec/job_spec.h"
#include "core/exec/launcher.h"

namespace qv::exec {

struct ExecJobEnd {
  ExecJobStatus status = ExecJobStatus::failed;
  std::optional<std::string> error;
  std::uint16_t code = 500;
  std::string program;
  std::string stdout_text, stderr_text;
  std::optional<std::int32_t> exit_code;
  bool truncated = false;
  // Why the job's processes could not all be ended; logged by the job
  // thread. A cancel or time-out that could not stop the command ends the
  // job failed: it is never reported as done.
  std::optional<std::string> stop_failure;
  std::vector<platform::QuarantinedGitItem> git_quarantined;
  // The check of the git metadata the command left could not finish: the
  // job failed, and `error` names what was left unchecked.
  bool git_check_incomplete = false;
};

ExecJobEnd exec_job_end_of(const std::expected<SandboxLaunchOutcome, std::string>& launched,
                           const ExecJobSpec& spec);

// The status a job ends with, given the one it has now: a job cancelled
// meanwhile stays cancelled, unless its command could not be stopped or
// what it left could not be checked.
ExecJobStatus final_exec_job_status(ExecJobStatus current, const ExecJobEnd& end);

}  // namespace qv::exec
