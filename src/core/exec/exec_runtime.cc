/*
 * Keeps the shared state of command execution and ends work when a token, the sandbox or the whole
 * runtime goes away. A deferred sandbox check is claimed by one thread, which runs it without
 * locks, stores its answer and then wakes the waiters; a newer answer set meanwhile wins.
 * Functions that end work change the state under the runtime lock, note what changed, and announce
 * it after releasing the lock. Where both are held, the check lock is taken before the settings
 * lock or the pool job's lock.
 */
#include "core/exec/exec_runtime.h"

#include <algorithm>
#include <utility>

#include "core/base/blocking.h"
#include "core/stores/log_records.h"
#include "core/stores/redact.h"
#include "platform/fs.h"

namespace qv::exec {

namespace {

// Shares ownership of the log store, which must not be null because both methods dereference it.
class AuditLogSink final : public ExecAuditSink {
 public:
  explicit AuditLogSink(std::shared_ptr<stores::LogStore> store) : store_(std::move(store)) {}
  void write(const stores::AuditEntry& entry) override { stores::write_request_audit_entry(*store_, entry); }
  std::string redact(std::string_view text) const override { return stores::mask_log_line(*store_, text); }

 private:
  std::shared_ptr<stores::LogStore> store_;
};

// Ends one live job with `status` and `reason`, waking whoever waits on it.
void end_live_job(ExecJob& job, ExecJobStatus status, std::string_view reason, MonoTime now) {
  // Runs under the runtime lock. The flag and the status are set before the stop event and the
  // channel are signalled, so a thread woken by either finds the cancel flag already true.
  job.cancel->store(true);
  job.status = status;
  job.error = std::string(reason);
  job.updated = now;
  job.approval_id.reset();
  job.approval_deadline.reset();
  signal_exec_cancel(*job.stop);
  notify_exec_state_changed(*job.channel);
}

// Denies a waiting job and cancels a running one; finished jobs stay.
bool end_if_live(ExecJob& job, std::string_view reason, MonoTime now) {
  if (job.status == ExecJobStatus::awaiting_approval) {
    end_live_job(job, ExecJobStatus::denied, reason, now);
    return true;
  }
  if (job.status == ExecJobStatus::running) {
    end_live_job(job, ExecJobStatus::cancelled, reason, now);
    return true;
  }
  return false;
}

template <class C, class P>
std::size_t erase_if_counted(C& c, P pred) {
  const std::size_t before = c.size();
  std::erase_if(c, pred);
  return before - c.size();
}

}  // namespace

bool ExecStopEvent::wait_until(MonoTime deadline) {
  MutexLock lock(mu);
  // The predicate covers an event set before the wait began as well as spurious wake-ups; on a
  // timeout the result is the flag's value at that moment.
  return cv.wait_until(lock, deadline, [&]() REQUIRES(mu) { return set; });
}

void signal_exec_cancel(ExecStopEvent& event) {
  {
    // Setting the flag under the mutex keeps a waiter from missing the signal between testing the
    // flag and going to sleep.
    MutexLock lock(event.mu);
    event.set = true;
  }
  event.cv.notify_all();
}

std::shared_ptr<ExecAuditSink> audit_log_exec_sink(std::shared_ptr<stores::LogStore> audit) {
  return std::make_shared<AuditLogSink>(std::move(audit));
}

ExecRuntime::ExecRuntime(ExecRuntimeOptions options)
    : scratch_dir_(std::move(options.scratch_dir)),
      access_(std::move(options.access)),
      approval_timeout_sec_(options.approval_timeout_sec),
      concurrency_limit_(clamp_exec_concurrency(options.concurrency_limit)),
      memory_limit_mb_(options.memory_limit_mb),
      enabled_(options.enabled) {}

void ExecRuntime::set_concurrency_limit(std::uint64_t configured) {
  concurrency_limit_.store(clamp_exec_concurrency(configured));
}

std::optional<std::uint64_t> ExecRuntime::memory_limit_mb() const {
  ReaderLock lock(memory_mu_);
  return memory_limit_mb_;
}

void ExecRuntime::update_exec_runtime_settings(std::optional<std::uint64_t> memory_limit_mb) {
  WriterLock lock(memory_mu_);
  memory_limit_mb_ = memory_limit_mb;
}

bool ExecRuntime::enabled() const {
  ReaderLock lock(settings_mu_);
  return enabled_;
}

void ExecRuntime::set_enabled(bool enabled) {
  WriterLock lock(settings_mu_);
  enabled_ = enabled;
}

platform::SandboxBackend ExecRuntime::sandbox_backend() const {
  settle_sandbox_check();
  ReaderLock lock(settings_mu_);
  return sandbox_backend_;
}

platform::SandboxBackend ExecRuntime::set_sandbox_backend(platform::SandboxBackend backend) {
  platform::SandboxBackend before;
  {
    // The back end and the counter change in one locked step, so a running check that compares the
    // counter cannot overwrite this answer. The lock is released before check_mu_ is taken,
    // because end_deferred_sandbox_check nests them the other way round and holding both here
    // could deadlock.
    WriterLock lock(settings_mu_);
    before = std::exchange(sandbox_backend_, backend);
    ++sandbox_answers_;
  }
  MutexLock lock(check_mu_);
  if (pending_check_) {
    // Not started: this answer replaces it.
    pending_check_ = nullptr;
    check_open_.store(false, std::memory_order_release);
    check_cv_.notify_all();
  }
  return before;
}

void ExecRuntime::defer_sandbox_check(std::function<platform::SandboxBackend()> check) {
  MutexLock lock(check_mu_);
  if (check_open_.load(std::memory_order_relaxed)) return;  // one at a time
  pending_check_ = std::move(check);
  check_open_.store(true, std::memory_order_release);
}

void ExecRuntime::settle_sandbox_check() const {
  if (!check_open_.load(std::memory_order_acquire)) return;
  MutexLock lock(check_mu_);
  // Open with nothing pending means another thread took the check. If it finished before this
  // thread got the lock, the loop ends without waiting.
  if (!pending_check_) {
    while (check_open_.load(std::memory_order_relaxed)) check_cv_.wait(lock);
    return;
  }
  std::function<platform::SandboxBackend()> check = std::exchange(pending_check_, nullptr);
  // The check runs unlocked, so a newer answer can be stored meanwhile. The check itself must not
  // ask for sandbox_backend(): the flag is still open, and this thread would wait for itself.
  lock.unlock();
  std::uint64_t answers_before;
  {
    ReaderLock s(settings_mu_);
    answers_before = sandbox_answers_;
  }
  platform::SandboxBackend backend = platform::SandboxBackend::unsupported;
  try {
    backend = check();
  } catch (...) {
  }
  // What the check holds (a log store) goes before its waiters wake.
  check = nullptr;
  {
    WriterLock s(settings_mu_);
    // If the counter was 3 before the check and a set_sandbox_backend() call made it 4, the
    // check's answer is dropped.
    if (sandbox_answers_ == answers_before) sandbox_backend_ = backend;
  }
  lock.lock();
  // Closed only after the answer is stored; readers on the lock-free path rely on this order to
  // see the new back end.
  check_open_.store(false, std::memory_order_release);
  check_cv_.notify_all();
}

// The pool's job: `queued` until it starts or is told to do nothing,
// `ended` once it no longer touches the runtime.
struct ExecRuntime::PoolCheck {
  enum class Phase { queued, running, ended };
  Mutex mu;
  CondVar cv;
  Phase phase GUARDED_BY(mu) = Phase::queued;
};

void ExecRuntime::start_deferred_sandbox_check(const std::shared_ptr<ExecRuntime>& exec) {
  if (!exec || !exec->sandbox_check_open()) return;
  auto run = std::make_shared<PoolCheck>();
  {
    MutexLock lock(exec->check_mu_);
    if (exec->pool_check_) {
      MutexLock job(exec->pool_check_->mu);
      if (exec->pool_check_->phase != PoolCheck::Phase::ended) return;  // one is on its way
    }
    exec->pool_check_ = run;
  }
  // A plain pointer: the runtime's end waits for a running job and stops
  // a queued one, so the job never meets a runtime that is gone, nor keeps
  // one (and what its check holds) alive past its owner.
  ExecRuntime* self = exec.get();
  async::post_blocking([self, run = std::move(run)] {
    {
      MutexLock lock(run->mu);
      // The runtime's end may have marked a queued job `ended`; it must then leave without
      // touching `self`, which may be gone.
      if (run->phase != PoolCheck::Phase::queued) return;
      run->phase = PoolCheck::Phase::running;
    }
    self->settle_sandbox_check();
    // From here on only the shared `run` is used: once the phase is `ended`, the runtime may be
    // destroyed.
    MutexLock lock(run->mu);
    run->phase = PoolCheck::Phase::ended;
    run->cv.notify_all();
  });
}

void ExecRuntime::end_deferred_sandbox_check() {
  std::shared_ptr<PoolCheck> run;
  {
    // Only the pointer is copied under this lock. A running pool job needs check_mu_ to finish, so
    // waiting for it with the lock held would deadlock.
    MutexLock lock(check_mu_);
    run = pool_check_;
  }
  if (run) {
    MutexLock lock(run->mu);
    if (run->phase == PoolCheck::Phase::queued) run->phase = PoolCheck::Phase::ended;
    while (run->phase != PoolCheck::Phase::ended) run->cv.wait(lock);
  }
  MutexLock lock(check_mu_);
  if (pending_check_) {
    pending_check_ = nullptr;
    {
      WriterLock s(settings_mu_);
      sandbox_backend_ = platform::SandboxBackend::unsupported;
      ++sandbox_answers_;
    }
    check_open_.store(false, std::memory_order_release);
    check_cv_.notify_all();
  }
  // A reader running the check: its answer first.
  while (check_open_.load(std::memory_order_relaxed)) check_cv_.wait(lock);
}

ExecRuntime::~ExecRuntime() { end_deferred_sandbox_check(); }

void ExecRuntime::install_audit_sink(std::shared_ptr<ExecAuditSink> sink) {
  MutexLock lock(slots_mu_);
  if (!audit_sink_) audit_sink_ = std::move(sink);
}

std::shared_ptr<ExecAuditSink> ExecRuntime::audit_sink() const {
  MutexLock lock(slots_mu_);
  return audit_sink_;
}

void ExecRuntime::install_runtime_log(std::shared_ptr<stores::LogStore> log) {
  MutexLock lock(slots_mu_);
  if (!runtime_log_) runtime_log_ = std::move(log);
}

std::shared_ptr<stores::LogStore> ExecRuntime::runtime_log() const {
  MutexLock lock(slots_mu_);
  return runtime_log_;
}

void ExecRuntime::install_event_listener(ExecEventListener listener) {
  MutexLock lock(slots_mu_);
  if (!listener_) listener_ = std::move(listener);
}

std::optional<ExecEventListener> ExecRuntime::event_listener() const {
  MutexLock lock(slots_mu_);
  return listener_;
}

void ExecRuntime::install_expiry_task(std::function<void()> abort) {
  std::function<void()> old;
  {
    MutexLock lock(expiry_mu_);
    old = std::exchange(expiry_abort_, std::move(abort));
  }
  // Called outside the lock, so the old task's abort function may use this slot itself.
  if (old) old();
}

void ExecRuntime::stop_expiry_task() {
  std::function<void()> abort;
  {
    MutexLock lock(expiry_mu_);
    abort = std::exchange(expiry_abort_, nullptr);
  }
  if (abort) abort();
}

bool ExecRuntime::expiry_task_running() const {
  MutexLock lock(expiry_mu_);
  return static_cast<bool>(expiry_abort_);
}

void notify_exec_state_changed(WatchSignal& channel) { channel.bump(); }

void fire_exec_event(ExecRuntime& runtime, ExecEventKind kind) {
  notify_exec_state_changed(runtime.changes());
  // The listener is a copy taken under its slot's lock and called after that lock is released, so
  // it may call back into the runtime.
  if (auto listener = runtime.event_listener()) (*listener)(kind);
}

bool exec_is_available(const ExecRuntime& runtime) {
  // The switch is tested first, so a disabled runtime answers without waiting for a deferred
  // sandbox check.
  return runtime.enabled() && runtime.sandbox_backend() != platform::SandboxBackend::unsupported;
}

std::size_t count_token_pending_approvals(const std::unordered_map<std::string, PendingApproval>& pending,
                                          std::string_view token_id) {
  return static_cast<std::size_t>(std::count_if(pending.begin(), pending.end(),
                                                [&](const auto& e) { return e.second.token_id == token_id; }));
}

void upsert_recent_exec(std::deque<RecentExec>& recent, RecentExec record) {
  // An update keeps its place in the list and does not move to the front. A new job on a full list
  // makes 31 records, and the last one is dropped.
  for (RecentExec& r : recent) {
    if (r.job_id == record.job_id) {
      r = std::move(record);
      return;
    }
  }
  recent.push_front(std::move(record));
  while (recent.size() > kRecentExecLimit) recent.pop_back();
}

bool purge_token_exec_state(ExecRuntime& runtime, std::string_view token_id, std::string_view reason) {
  bool had_pending = false;
  bool pending_left = false;
  bool changed = false;
  bool grants_left = false;
  {
    auto state = runtime.lock();
    const MonoTime now = std::chrono::steady_clock::now();
    // Read before anything is erased: if the token held the only pending approval, this is true
    // and `pending_left` is false, which selects approvals_cleared.
    had_pending = !state->pending.empty();
    std::size_t removed = 0;
    removed += erase_if_counted(state->sessions, [&](const SessionApproval& s) { return s.owner_token_id == token_id; });
    removed += erase_if_counted(state->expired_sessions,
                                [&](const ExpiredSessionEntry& e) { return e.token_id == token_id; });
    removed += state->grants.erase(std::string(token_id));
    removed += erase_if_counted(state->pending, [&](const auto& e) { return e.second.token_id == token_id; });
    for (auto& [id, job] : state->jobs) {
      // Finished jobs are not counted, so a token with nothing but finished jobs causes no event.
      if (job.token_id == token_id && end_if_live(job, reason, now)) ++removed;
    }
    changed = removed > 0;
    pending_left = !state->pending.empty();
    grants_left = !state->grants.empty();
  }
  if (!grants_left) runtime.stop_expiry_task();
  if (had_pending && !pending_left) {
    fire_exec_event(runtime, ExecEventKind::approvals_cleared);
  } else if (changed) {
    fire_exec_event(runtime, ExecEventKind::state_changed);
  }
  return changed;
}

void shutdown_exec_runtime(ExecRuntime& runtime, std::string_view reason) {
  bool had_pending = false;
  {
    auto state = runtime.lock();
    const MonoTime now = std::chrono::steady_clock::now();
    had_pending = !state->pending.empty();
    state->pending.clear();
    state->sessions.clear();
    state->grants.clear();
    // Ended jobs stay in the table with their final status and reason; the recent list and the
    // expired-session history are also left as they are.
    for (auto& [id, job] : state->jobs) end_if_live(job, reason, now);
  }
  runtime.stop_expiry_task();
  fire_exec_event(runtime, had_pending ? ExecEventKind::approvals_cleared : ExecEventKind::state_changed);
  // Scratch folders of ended jobs; a job still winding down may hold one.
  if (!runtime.scratch_dir().empty()) (void)platform::remove_tree(runtime.scratch_dir());
}

bool apply_sandbox_check(ExecRuntime& runtime, platform::SandboxBackend backend) {
  // The new answer is stored before work is ended, so availability tests made during the shutdown
  // already see it. Repeating the same answer does nothing further: a second `unsupported` does
  // not shut down again.
  const platform::SandboxBackend before = runtime.set_sandbox_backend(backend);
  if (before != backend) {
    if (backend == platform::SandboxBackend::unsupported) shutdown_exec_runtime(runtime, "sandbox unavailable");
    else fire_exec_event(runtime, ExecEventKind::state_changed);
  }
  return backend != platform::SandboxBackend::unsupported;
}

}  // namespace qv::exec
