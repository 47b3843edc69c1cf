/*
 * Maps a launch result to the status, error and audit code of a job, then settles that status
 * against the one the job table already holds. The checks run from worst to mildest, and an
 * unfinished git check overrides whatever they chose.
 */
#include "core/exec/job_end.h"

namespace qv::exec {

ExecJobEnd exec_job_end_of(const std::expected<SandboxLaunchOutcome, std::string>& launched,
                           const ExecJobSpec& spec) {
  ExecJobEnd end;
  if (!launched) {
    end.error = launched.error();
    end.program = spec.program;
    return end;
  }
  const SandboxLaunchOutcome& o = *launched;
  // A stop failure decides the status only after a cancel or time-out; a command that ended by
  // itself stays completed and just carries the text along.
  if (o.stop_failure && (o.cancelled || o.timed_out)) {
    end.status = ExecJobStatus::failed;
    end.error = "command could not be stopped: " + *o.stop_failure;
  } else if (o.cancelled) {
    end.status = ExecJobStatus::cancelled;
    end.error = o.timed_out ? "command timed out and was terminated" : "cancelled";
  } else if (o.timed_out) {
    end.status = ExecJobStatus::timed_out;
    end.error = "command timed out and was terminated";
  } else {
    end.status = ExecJobStatus::completed;
  }
  // The exit code plays no part: a command that exits with 3 is completed, code 200. Cancelled and
  // timed out both give 408.
  end.code = end.status == ExecJobStatus::completed ? 200 : end.status == ExecJobStatus::failed ? 500 : 408;
  end.program = o.command_text;
  end.stdout_text = o.stdout_text;
  end.stderr_text = o.stderr_text;
  end.exit_code = o.exit_code;
  end.truncated = o.truncated;
  end.stop_failure = o.stop_failure;
  end.git_quarantined = o.git_quarantined;
  if (!o.git_unchecked.empty()) {
    // Fails closed: what could not be checked may run a program for the
    // user; what was found is moved aside (git_quarantined).
    end.git_check_incomplete = true;
    end.status = ExecJobStatus::failed;
    end.code = 500;
    std::string places;
    for (const auto& u : o.git_unchecked) places += (places.empty() ? "" : "; ") + u;
    std::string text =
        "the check for git metadata the command left that would run a program could not finish (" + places + ")";
    if (!end.git_quarantined.empty()) text += "; what it found is moved aside (git_quarantined)";
    end.error = end.error ? *end.error + "; " + text : text;
  }
  return end;
}

ExecJobStatus final_exec_job_status(ExecJobStatus current, const ExecJobEnd& end) {
  // A job cancelled before its launch comes back as failed but without a stop failure, so it stays
  // cancelled.
  if (current == ExecJobStatus::cancelled &&
      !((end.stop_failure || end.git_check_incomplete) && end.status == ExecJobStatus::failed))
    return current;
  return end.status;
}

}  // namespace qv::exec
