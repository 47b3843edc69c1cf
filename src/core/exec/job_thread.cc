#include "core/exec/job_thread.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <thread>

#include "core/exec/exec_audit.h"
#include "core/exec/job_end.h"
#include "core/exec/launcher.h"
#include "core/base/mutex.h"
#include "core/base/time.h"
#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "platform/fs.h"

namespace qv::exec {

namespace {

// The audit entry's error: each way a job can end names itself (a time-out
// or a cancel is not an expired approval).
std::optional<std::string> audit_error_of(ExecJobStatus final_status) {
  switch (final_status) {
    case ExecJobStatus::completed: return std::nullopt;
    case ExecJobStatus::failed:
    case ExecJobStatus::timed_out:
    case ExecJobStatus::cancelled:
    case ExecJobStatus::denied:
    case ExecJobStatus::expired: return std::string(exec_job_status_json(final_status));
    default: return std::nullopt;
  }
}

// What the audit entry and the log say of moved-aside git metadata.
std::string git_quarantine_text(const std::vector<platform::QuarantinedGitItem>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} ({})", item.path, item.reason);
  }
  return text;
}

// Job threads kept for the next job once theirs has ended: on a busy machine
// a new thread waits for a processor behind everything already running (up
// to milliseconds on every command), a woken one does not. Every running job
// still has a thread of its own, as many as run at once; a thread left idle
// for a minute ends.
class JobThreads {
 public:
  static JobThreads& instance() {
    static JobThreads* threads = new JobThreads();  // never destroyed: its threads are never joined
    return *threads;
  }

  void run(std::function<void()> job) {
    {
      MutexLock lock(mu_);
      queue_.push_back(std::move(job));
      if (idle_ >= queue_.size()) {
        wake_.notify_one();
        return;
      }
    }
    std::thread([this] { serve(); }).detach();
  }

 private:
  static constexpr auto kIdleEnd = std::chrono::minutes(1);

  void serve() {
    MutexLock lock(mu_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, kIdleEnd) == std::cv_status::no_timeout;
        --idle_;
        if (!woken && queue_.empty()) return;
      }
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the next wait
      lock.lock();
    }
  }

  Mutex mu_;
  CondVar wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  std::size_t idle_ GUARDED_BY(mu_) = 0;
};

}  // namespace

void run_exec_job(const std::shared_ptr<ExecRuntime>& runtime, const ExecJobStart& s) {
  const MonoTime started = std::chrono::steady_clock::now();
  const std::filesystem::path scratch = runtime->scratch_dir() / s.job_id;

  std::expected<SandboxLaunchOutcome, std::string> launched =
      std::unexpected(std::string("command execution disabled or sandbox unavailable"));
  if (!s.cancel->load() && exec_is_available(*runtime)) {
    launched = launch_sandboxed_command(SandboxLaunchInputs{runtime->access(), s.token_id, s.spec, scratch,
                                                            runtime->memory_limit_mb(), s.cancel});
  }
  ExecJobEnd end = exec_job_end_of(launched, s.spec);
  if (end.stop_failure)
    if (auto log = runtime->runtime_log())
      stores::write_app_log_line(*log, stores::kLogError,
                         fmt::format("exec job {} ({}) could not be stopped: {}", s.job_id, s.command_line,
                                     *end.stop_failure));
  std::string quarantined = git_quarantine_text(end.git_quarantined);
  if (!quarantined.empty())
    if (auto log = runtime->runtime_log())
      stores::write_app_log_line(*log, stores::kLogWarning,
                                 fmt::format("exec job {} ({}) left git metadata that runs programs, moved aside: {}",
                                             s.job_id, s.command_line, quarantined));
  if (end.git_check_incomplete)
    if (auto log = runtime->runtime_log())
      stores::write_app_log_line(
          *log, stores::kLogWarning,
          fmt::format("exec job {} ({}) failed: {}", s.job_id, s.command_line, end.error.value_or("")));
  if (auto sink = runtime->audit_sink()) {
    if (!launched && end.error) end.error = sink->redact(*end.error);
    end.stdout_text = sink->redact(end.stdout_text);
    end.stderr_text = sink->redact(end.stderr_text);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const std::uint64_t duration = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());

  std::string root = s.spec.root, cwd = s.spec.cwd;
  ExecJobStatus final_status = end.status;
  {
    auto state = runtime->lock();
    const MonoTime now = std::chrono::steady_clock::now();
    auto it = state->jobs.find(s.job_id);
    if (it != state->jobs.end()) {
      ExecJob& job = it->second;
      const bool overrides = job.status == ExecJobStatus::cancelled && end.status == ExecJobStatus::failed;
      job.status = final_exec_job_status(job.status, end);
      final_status = job.status;
      job.exit_code = end.exit_code;
      job.stdout_text = std::move(end.stdout_text);
      job.stderr_text = std::move(end.stderr_text);
      job.truncated = end.truncated;
      job.duration_ms = duration;
      job.git_quarantined = end.git_quarantined;
      job.git_check_incomplete = end.git_check_incomplete;
      // A canceller's text survives, unless the cancel could not stop the
      // command: then the job says why it failed.
      if (!job.error || (overrides && final_status == ExecJobStatus::failed)) job.error = end.error;
      job.updated = now;
      signal_exec_cancel(*job.stop);
      notify_exec_state_changed(*job.channel);
      root = job.root;
      cwd = job.cwd;
    } else {
      signal_exec_cancel(*s.stop);
    }
    std::optional<std::string> created_at;
    for (const RecentExec& r : state->recent)
      if (r.job_id == s.job_id) {
        created_at = r.created_at;
        break;
      }
    upsert_recent_exec(state->recent, RecentExec{.job_id = s.job_id,
                                                 .token_id = s.token_id,
                                                 .token_label = s.token_label,
                                                 .command = s.command_line,
                                                 .workspace_path = s.workspace_path,
                                                 .approval_source = s.approval_source,
                                                 .updated_at = now_rfc3339_local(),
                                                 .actor = s.actor,
                                                 .created_at = created_at,
                                                 .expired_at = std::nullopt,
                                                 .exit_code = end.exit_code,
                                                 .sandboxed = !s.spec.unsandboxed,
                                                 .tier = s.tier,
                                                 .status = final_status,
                                                 .git_quarantined = end.git_quarantined});
  }
  const std::string code_text = end.exit_code ? fmt::format("Some({})", *end.exit_code) : std::string("None");
  const std::uint16_t code = final_status == ExecJobStatus::completed ? 200
                             : final_status == ExecJobStatus::failed  ? 500
                                                                      : 408;
  record_exec_audit(*runtime, s.client, "/agent/v1/exec", root, cwd,
                    fmt::format("[{}] {} -> {} (code={}, {}ms){}", s.approval_source, end.program,
                                exec_job_status_audit_name(final_status), code_text, duration,
                                (quarantined.empty() ? std::string() : "; git metadata moved aside: " + quarantined) +
                                    (end.git_check_incomplete ? "; git metadata check could not finish" : "")),
                    code, s.token_id, s.token_label, s.actor, audit_error_of(final_status));
  bool grants = false;
  {
    auto state = runtime->lock();
    grants = !state->grants.empty();
  }
  notify_exec_state_changed(runtime->changes());
  if (grants)
    if (auto listener = runtime->event_listener()) (*listener)(ExecEventKind::state_changed);
  // After the answer, which need not wait for them: the job's remains (its
  // emptied cgroups) and its scratch folder, whose name is the job's own and
  // never used again (the runtime's shutdown removes the whole scratch
  // folder, this one too if its job is still winding down).
  if (launched) launched->remains.reset();
  (void)platform::remove_tree(scratch);
}

void start_exec_job_thread(std::shared_ptr<ExecRuntime> runtime, ExecJobStart start) {
  JobThreads::instance().run(
      [runtime = std::move(runtime), start = std::move(start)] { run_exec_job(runtime, start); });
}

}  // namespace qv::exec
