// The exec runtime: the one shared object that holds what command
// execution knows at run time - its settings, the job table, the pending
// approvals, the session approvals, the timed grants, the recent-exec list
// - and the two ways it announces a change: the change channel (a version
// counter that long polls, job waiters and the desktop await) and the
// event listener (one ExecEventKind, delivered to the desktop shell).
//
// Locks: the runtime lock guards ExecRuntimeState; the settings, the
// memory limit, the expiry-task slot and the listener slots have small
// locks of their own, held only to copy a value. Audit entries are
// written, the listener is called and channels are awaited only after the
// runtime lock is released; bumping a job's own channel under it is fine.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/exec/exec_records.h"
#include "core/exec/exec_types.h"
#include "core/base/mutex.h"
#include "platform/sandbox.h"
#include "core/base/watch.h"

namespace qv::stores {
struct AuditEntry;
struct LogStore;
}  // namespace qv::stores

namespace qv::access {
class AccessRuntime;
}  // namespace qv::access

namespace qv::exec {


// Where exec audit entries go: the audit log, with its secret masking.
// While the runtime has no sink nothing is written and texts stay as
// they are.
class ExecAuditSink {
 public:
  virtual ~ExecAuditSink() = default;
  virtual void write(const stores::AuditEntry& entry) = 0;
  // Masks every registered secret and every agent-token-shaped run.
  virtual std::string redact(std::string_view text) const = 0;
};

// The sink over the audit log store.
std::shared_ptr<ExecAuditSink> audit_log_exec_sink(std::shared_ptr<stores::LogStore> audit);

using ExecEventListener = std::function<void(ExecEventKind)>;

// Everything the runtime lock guards.
struct ExecRuntimeState {
  std::deque<ExpiredSessionEntry> expired_sessions;  // newest first
  std::deque<RecentExec> recent;                     // newest first, at most 30
  std::unordered_map<std::string, ExecJob> jobs;
  std::unordered_map<std::string, PendingApproval> pending;
  std::vector<SessionApproval> sessions;
  std::unordered_map<std::string, TimedGrant> grants;  // by token id
};

inline constexpr std::size_t kRecentExecLimit = 30;
inline constexpr std::uint64_t kExecApprovalTimeoutSec = 180;

struct ExecRuntimeOptions {
  std::filesystem::path scratch_dir;  // <data folder>/exec-tmp
  std::shared_ptr<access::AccessRuntime> access;
  std::uint64_t approval_timeout_sec = kExecApprovalTimeoutSec;
  std::uint64_t concurrency_limit = 8;  // as configured; clamped to 1..32
  std::optional<std::uint64_t> memory_limit_mb;
  bool enabled = true;
};

class ExecRuntime {
 public:
  explicit ExecRuntime(ExecRuntimeOptions options);
  // Ends the deferred check first (end_deferred_sandbox_check).
  ~ExecRuntime();
  ExecRuntime(const ExecRuntime&) = delete;
  ExecRuntime& operator=(const ExecRuntime&) = delete;

  const std::filesystem::path& scratch_dir() const { return scratch_dir_; }
  const std::shared_ptr<access::AccessRuntime>& access() const { return access_; }
  // The runtime's change channel.
  WatchSignal& changes() const { return *changes_; }

  std::uint64_t approval_timeout_sec() const { return approval_timeout_sec_.load(); }
  void set_approval_timeout_sec(std::uint64_t seconds) { approval_timeout_sec_.store(seconds); }

  std::uint64_t concurrency_limit() const { return concurrency_limit_.load(); }
  // Stores the configured value clamped to 1..32, in one store.
  void set_concurrency_limit(std::uint64_t configured);

  std::optional<std::uint64_t> memory_limit_mb() const;
  // Replaces the memory limit (none: the launcher's default).
  void update_exec_runtime_settings(std::optional<std::uint64_t> memory_limit_mb);

  bool enabled() const;
  void set_enabled(bool enabled);
  // The sandbox back end commands run in: this platform's own until a
  // check finds it does not contain, then `unsupported`. While a deferred
  // check has not ended, waits for its answer (running the check here
  // when nobody has started it), so that no caller ever sees the back end
  // from before the check.
  platform::SandboxBackend sandbox_backend() const;
  // A newer answer: it ends a deferred check that has not started and
  // wins over one that is running. Returns the back end it replaced.
  platform::SandboxBackend set_sandbox_backend(platform::SandboxBackend backend);

  // The start-up check of the sandbox, off the start path: until `check`
  // has answered, the status is unknown. It runs once, on the first
  // thread that needs the status or in settle_sandbox_check(); a check
  // that throws counts as `unsupported`.
  void defer_sandbox_check(std::function<platform::SandboxBackend()> check);
  // Runs the deferred check on this thread unless it ran or runs already
  // (then waits for it); returns at once when none is deferred.
  void settle_sandbox_check() const;
  // A deferred check has not answered yet.
  bool sandbox_check_open() const { return check_open_.load(std::memory_order_acquire); }
  // Settles a deferred check on the blocking pool (the start calls this
  // once the API is bound); nothing happens when none is left. The pool's
  // job holds no reference: the runtime's end waits for it.
  static void start_deferred_sandbox_check(const std::shared_ptr<ExecRuntime>& exec);
  // Ends the deferred check for good, so that nothing of it outlives its
  // owner: a check nobody took is dropped (the back end is then
  // `unsupported`: nothing was proved), a running one is waited for, the
  // pool's job when it has not started yet is told to do nothing. The
  // program's exit and the runtime's destructor call it.
  void end_deferred_sandbox_check();

  // The runtime lock and the state it guards.
  class Locked {
   public:
    ExecRuntimeState* operator->() const { return state_; }
    ExecRuntimeState& operator*() const { return *state_; }
    void unlock() { lock_.unlock(); }

   private:
    friend class ExecRuntime;
    Locked(Mutex& mu, ExecRuntimeState& s) : lock_(mu), state_(&s) {}
    std::unique_lock<Mutex> lock_;
    ExecRuntimeState* state_;
  };
  // The holder takes the lock before the state is used.
  Locked lock() NO_THREAD_SAFETY_ANALYSIS { return Locked(mu_, state_); }

  // Filled once at start-up; later calls are ignored.
  void install_audit_sink(std::shared_ptr<ExecAuditSink> sink);
  std::shared_ptr<ExecAuditSink> audit_sink() const;
  // The runtime log, for what only the log should hear (a job whose
  // command could not be stopped). Filled once at start-up.
  void install_runtime_log(std::shared_ptr<stores::LogStore> log);
  std::shared_ptr<stores::LogStore> runtime_log() const;
  void install_event_listener(ExecEventListener listener);
  std::optional<ExecEventListener> event_listener() const;

  // The expiry task: `abort` stops it. Installing replaces (and stops) a
  // task already there; stop_expiry_task() takes it out and stops it.
  void install_expiry_task(std::function<void()> abort);
  void stop_expiry_task();
  bool expiry_task_running() const;

 private:
  const std::filesystem::path scratch_dir_;
  const std::shared_ptr<access::AccessRuntime> access_;
  const std::shared_ptr<WatchSignal> changes_ = std::make_shared<WatchSignal>();
  std::atomic<std::uint64_t> approval_timeout_sec_;
  std::atomic<std::uint64_t> concurrency_limit_;

  mutable SharedMutex memory_mu_;
  std::optional<std::uint64_t> memory_limit_mb_ GUARDED_BY(memory_mu_);

  mutable SharedMutex settings_mu_;
  bool enabled_ GUARDED_BY(settings_mu_);
  // Written by the deferred check, which const readers may run.
  mutable platform::SandboxBackend sandbox_backend_ GUARDED_BY(settings_mu_) = platform::native_sandbox_backend();
  // Counts set_sandbox_backend() calls: a deferred check that started
  // before the last one drops its answer.
  std::uint64_t sandbox_answers_ GUARDED_BY(settings_mu_) = 0;

  // The deferred check: `pending_check_` until a thread takes it;
  // `check_open_` until its answer is stored.
  mutable Mutex check_mu_;
  mutable CondVar check_cv_;
  mutable std::function<platform::SandboxBackend()> pending_check_ GUARDED_BY(check_mu_);
  mutable std::atomic<bool> check_open_{false};
  // The pool's job of start_deferred_sandbox_check, shared with it.
  struct PoolCheck;
  std::shared_ptr<PoolCheck> pool_check_ GUARDED_BY(check_mu_);

  Mutex mu_;
  ExecRuntimeState state_ GUARDED_BY(mu_);

  mutable Mutex slots_mu_;
  std::shared_ptr<ExecAuditSink> audit_sink_ GUARDED_BY(slots_mu_);
  std::shared_ptr<stores::LogStore> runtime_log_ GUARDED_BY(slots_mu_);
  std::optional<ExecEventListener> listener_ GUARDED_BY(slots_mu_);

  mutable Mutex expiry_mu_;
  std::function<void()> expiry_abort_ GUARDED_BY(expiry_mu_);
};

// Bumps a change channel: the runtime's or a job's own.
void notify_exec_state_changed(WatchSignal& channel);
// The runtime's change channel, then the listener when one is installed.
// Call after the runtime lock is released.
void fire_exec_event(ExecRuntime& runtime, ExecEventKind kind);
// Enabled and the sandbox status is not "unavailable".
bool exec_is_available(const ExecRuntime& runtime);

std::size_t count_token_pending_approvals(const std::unordered_map<std::string, PendingApproval>& pending,
                                          std::string_view token_id);

// Replaces the record of the same job in place, or puts the new one at the
// front and drops the oldest beyond 30.
void upsert_recent_exec(std::deque<RecentExec>& recent, RecentExec record);

// Ends everything of one token: its session approvals, expired-session
// entries, timed grant and pending approvals go; its waiting jobs become
// denied and its running ones cancelled, with `reason` as their error.
// Fires approvals_cleared when the token held the last pending approvals,
// else state_changed when anything changed. Answers whether anything did.
bool purge_token_exec_state(ExecRuntime& runtime, std::string_view token_id, std::string_view reason);

// A sandbox check's answer: stored; a change to `unsupported` ends all
// work ("sandbox unavailable": a job must not go on in a sandbox found not
// to contain), any other change is announced (state_changed). Answers
// whether the sandbox is usable.
bool apply_sandbox_check(ExecRuntime& runtime, platform::SandboxBackend backend);

// Ends all pending and running work with `reason`: every pending
// approval, session approval and timed grant goes, waiting jobs become
// denied and running ones cancelled. Then the expiry task stops, the
// change is announced (approvals_cleared when approvals were pending,
// else state_changed) and the scratch folder is removed, errors ignored.
void shutdown_exec_runtime(ExecRuntime& runtime, std::string_view reason);

}  // namespace qv::exec
