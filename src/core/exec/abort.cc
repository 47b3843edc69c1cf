/*
 * Aborts running jobs on behalf of the desktop user and reports what happened. Both abort
 * functions work in two stages: under the state lock they expire overdue items and mark the jobs,
 * then with the lock released they write audit entries and fire an event. What the second stage
 * needs is therefore copied out during the first.
 */
#include "core/exec/abort.h"

#include <fmt/format.h>
#include <optional>

#include "core/exec/exec_audit.h"
#include "core/exec/expiry.h"
#include "core/base/text.h"
#include "platform/unicode.h"

namespace qv::exec {

namespace {

constexpr std::string_view kDesktopActor = "desktop:local";
constexpr std::string_view kAbortEndpoint = "/internal/exec-abort";

// Call with the state lock held. The flag, status and error are set before the two signals, so
// whoever they wake finds the job already cancelled.
void abort_running(ExecJob& job, MonoTime now) {
  job.cancel->store(true);
  job.status = ExecJobStatus::cancelled;
  job.error = "aborted by user";
  job.updated = now;
  signal_exec_cancel(*job.stop);
  notify_exec_state_changed(*job.channel);
}

}  // namespace

// A white-space run is only remembered, and written as one space when the next visible character
// arrives. Runs at either end thus vanish: "  git \n status " gives "git status".
std::string command_preview(std::string_view text) {
  std::string joined;
  std::size_t i = 0;
  bool gap = false;
  while (i < text.size()) {
    const std::size_t at = i;
    if (platform::is_white_space(utf8_next(text, i))) {
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += ' ';
    gap = false;
    joined.append(text.substr(at, i - at));
  }
  // The limit counts code points, not bytes, so the cut cannot split a UTF-8 sequence. A text of
  // 80 gives 72 and the ellipsis; one of exactly 72 is returned whole.
  if (utf8_length(joined) <= 72) return joined;
  std::string out;
  std::size_t j = 0;
  for (int n = 0; n < 72; ++n) {
    const std::size_t at = j;
    utf8_next(joined, j);
    out.append(joined, at, j - at);
  }
  return out + "\u2026";
}

// An unknown id and a job that is not running both give false, with no abort entry written.
bool abort_exec_job(ExecRuntime& runtime, std::string_view job_id) {
  ExpiryPass pass;
  std::optional<ExecJob> aborted;  // a copy of the texts the audit needs
  {
    auto state = runtime.lock();
    const MonoTime now = std::chrono::steady_clock::now();
    // Runs before the lookup, so the status test sees the jobs after overdue items have been dealt
    // with.
    pass = expire_overdue_exec_items(*state, now);
    auto it = state->jobs.find(std::string(job_id));
    if (it != state->jobs.end() && it->second.status == ExecJobStatus::running) {
      abort_running(it->second, now);
      ExecJob copy;
      copy.token_id = it->second.token_id;
      copy.token_label = it->second.token_label;
      copy.root = it->second.root;
      copy.cwd = it->second.cwd;
      copy.command = it->second.command;
      aborted = std::move(copy);
    }
  }
  audit_expiry(runtime, pass);
  if (!aborted) {
    // Nothing was aborted, but the expiry pass may still have changed the state, and listeners
    // need to hear of that.
    if (pass.approvals_emptied) fire_exec_event(runtime, ExecEventKind::approvals_cleared);
    else if (pass.changed) fire_exec_event(runtime, ExecEventKind::state_changed);
    return false;
  }
  std::string masked = aborted->command;
  // Masks the full command before it is shortened; a secret cut in half by the preview might no
  // longer be recognised.
  if (auto sink = runtime.audit_sink()) masked = sink->redact(masked);
  record_exec_audit(runtime, "desktop", kAbortEndpoint, aborted->root, aborted->cwd,
                    fmt::format("job_aborted (job={}, cmd={})", job_id, command_preview(masked)), 200,
                    aborted->token_id, aborted->token_label, std::string(kDesktopActor));
  fire_exec_event(runtime, ExecEventKind::state_changed);
  return true;
}

// Writes one audit entry for the whole batch: with three jobs of which two run, it says count=2.
// The label comes from the last job aborted.
std::uint64_t abort_running_exec_jobs(ExecRuntime& runtime, std::string_view token_id) {
  ExpiryPass pass;
  std::uint64_t count = 0;
  std::string label;
  {
    auto state = runtime.lock();
    const MonoTime now = std::chrono::steady_clock::now();
    pass = expire_overdue_exec_items(*state, now);
    for (auto& [id, job] : state->jobs) {
      if (job.token_id != token_id || job.status != ExecJobStatus::running) continue;
      abort_running(job, now);
      label = job.token_label;
      ++count;
    }
  }
  audit_expiry(runtime, pass);
  if (count > 0) {
    record_exec_audit(runtime, "desktop", kAbortEndpoint, "", "", fmt::format("token_jobs_aborted (count={})", count),
                      200, token_id, label, std::string(kDesktopActor));
    fire_exec_event(runtime, ExecEventKind::state_changed);
  } else if (pass.approvals_emptied) {
    fire_exec_event(runtime, ExecEventKind::approvals_cleared);
  } else if (pass.changed) {
    fire_exec_event(runtime, ExecEventKind::state_changed);
  }
  return count;
}

}  // namespace qv::exec
