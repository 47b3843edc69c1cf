/*
 * Settles pending approvals: a decision removes the approval, updates its job and the recent list,
 * and on permission starts the command. All state changes for one decision happen under a single
 * hold of the state lock, while audit entries, events and the thread start follow after it is
 * released. An allow-for-session decision also renews the session approval for that token and
 * workspace. Expired items are cleared before each lookup, so an overdue approval is not found.
 */
#include "core/exec/approvals.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/access/access_runtime.h"
#include "core/base/language.h"
#include "core/base/time.h"
#include "core/exec/exec_audit.h"
#include "core/exec/expiry.h"
#include "core/exec/invalidation.h"
#include "core/exec/job_thread.h"

namespace qv::exec {

namespace {

constexpr Message kTooManyRunning{{
    "当前运行中的命令数量已达上限，请稍后重试",
    "The number of running commands is at the limit; try again later",
    "実行中のコマンド数が上限に達しています。後でもう一度試してください",
    "실행 중인 명령 수가 제한에 도달했습니다. 나중에 다시 시도하세요",
}};

// Splits at both kinds of slash and drops empty and "." parts, except in first place. "C:\a\.\b/"
// and "C:/a//b" both give "C:", "a", "b", while "/a" keeps its empty first part and so differs
// from "a". Case is kept and ".." is not resolved. The parts are views into `key`.
std::vector<std::string_view> key_components(std::string_view key) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last part, which no slash closes, is added too.
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i < key.size() && key[i] != '/' && key[i] != '\\') continue;
    std::string_view part = key.substr(start, i - start);
    start = i + 1;
    if (!out.empty() && (part.empty() || part == ".")) continue;
    out.push_back(part);
  }
  return out;
}

RecentExec recent_from(const PendingApproval& a, const std::string& actor_text, std::string source,
                       ExecJobStatus status) {
  return RecentExec{.job_id = a.job_id,
                    .token_id = a.owner_token_id,
                    .token_label = a.owner_token_label,
                    .command = a.command,
                    .workspace_path = a.workspace_path,
                    .approval_source = std::move(source),
                    .updated_at = now_rfc3339_local(),
                    .actor = actor_text,
                    .created_at = a.created_at,
                    .expired_at = std::nullopt,
                    .exit_code = std::nullopt,
                    .sandboxed = a.sandboxed,
                    .tier = a.tier,
                    .status = status};
}

// Ends a job that will not run: `status` and `error`, its thread (none
// yet) told to stop, its waiters woken.
void end_waiting_job(ExecJob& job, ExecJobStatus status, std::string error, MonoTime now) {
  // The state lock must be held. All fields are settled before the signals, so a woken waiter does
  // not see a half-ended job, and the job drops its link to the approval that is already gone.
  job.cancel->store(true);
  job.status = status;
  job.error = std::move(error);
  job.updated = now;
  job.approval_id.reset();
  job.approval_deadline.reset();
  signal_exec_cancel(*job.stop);
  notify_exec_state_changed(*job.channel);
}

// Recorded under the agent's exec endpoint with 403, while `client` and `actor` name who decided.
void audit_denial(ExecRuntime& rt, std::string_view client, const PendingApproval& a, const std::string& actor) {
  record_exec_audit(rt, client, "/agent/v1/exec", a.root, a.cwd, fmt::format("denied: {}", a.command), 403, a.owner_token_id,
                    a.owner_token_label, actor);
}

// Needs the state lock. Keeps one session approval per token and workspace: a match is extended,
// otherwise a new one is added.
void renew_session(ExecRuntimeState& state, const PendingApproval& a, MonoTime now) {
  // Forgets that an earlier session for this token and path ran out, since a new one now begins.
  // The path is compared exactly here, not by components as below.
  std::erase_if(state.expired_sessions, [&](const ExpiredSessionEntry& e) {
    return e.token_id == a.owner_token_id && e.workspace_path == a.workspace_path;
  });
  // The deadline uses the steady clock, which changes to the system time do not move; the second
  // value gives the same span as Unix time.
  const MonoTime deadline = now + std::chrono::seconds(kSessionApprovalSec);
  const std::uint64_t expires_at_ms = unix_time_ms_after(kSessionApprovalSec);
  auto same = std::find_if(state.sessions.begin(), state.sessions.end(), [&](const SessionApproval& s) {
    return s.owner_token_id == a.owner_token_id && same_workspace_key(s.workspace_key, a.workspace_key);
  });
  SessionApproval* s = nullptr;
  if (same != state.sessions.end()) {
    s = &*same;
  } else {
    s = &state.sessions.emplace_back();
    s->owner_token_id = a.owner_token_id;
    s->workspace_key = a.workspace_key;
    s->workspace_flag = a.workspace_flag;
  }
  // Refreshed on a reused entry as well, so it shows the latest folder and label. Its workspace
  // key and flag stay as first stored.
  s->token_id = a.owner_token_id;
  s->token_label = a.owner_token_label;
  s->root = a.root;
  s->cwd = a.cwd;
  s->workspace_path = a.workspace_path;
  s->deadline = deadline;
  s->expires_at_ms = expires_at_ms;
}

}  // namespace

bool same_workspace_key(std::string_view a, std::string_view b) { return key_components(a) == key_components(b); }

// Copies the risk out under the lock and changes nothing in the approval itself. An unknown or
// expired id gives none.
std::optional<ApprovalRisk> pending_approval_risk(ExecRuntime& rt, std::string_view id) {
  auto state = rt.lock();
  ExpiryPass pass = expire_overdue_exec_items(*state, std::chrono::steady_clock::now());
  std::optional<ApprovalRisk> risk;
  if (auto it = state->pending.find(std::string(id)); it != state->pending.end())
    risk = ApprovalRisk{it->second.tier, it->second.sandboxed};
  // Released by hand so that the follow-up to the expiry pass runs without the state lock.
  state.unlock();
  finish_expiry(rt, pass);
  return risk;
}

// The approval is used up by whichever decision finds it first; a second caller gets not_found.
// Permission can still end in `refused` when too many commands run.
DecideOutcome decide_approval(const std::shared_ptr<ExecRuntime>& runtime, const ApprovalActor& actor,
                              std::string_view id, ApprovalDecision decision) {
  ExecRuntime& rt = *runtime;
  // File access cannot change until the decision is done. The gate, not
  // the policy lock, is held: the token and folder checks below take that
  // lock themselves.
  std::shared_lock<SharedMutex> access_hold;
  // A shared hold lets several decisions proceed together but keeps out an exclusive holder of the
  // gate. It lasts until the function returns.
  if (rt.access()) access_hold = std::shared_lock(rt.access()->request_gate);
  // Must come after the gate is held, or access could change again between this call and the
  // lookup, and before the state lock is taken below.
  invalidate_approvals_on_access_change(rt);

  const std::string actor_text = format_approval_actor(actor);
  const std::string client(approval_actor_kind(actor));
  const MonoTime now = std::chrono::steady_clock::now();

  auto state = rt.lock();
  ExpiryPass pass = expire_overdue_exec_items(*state, now);
  auto found = state->pending.find(std::string(id));
  if (found == state->pending.end()) {
    state.unlock();
    finish_expiry(rt, pass);
    return {DecideOutcome::Kind::not_found, {}};
  }
  // Moved out before the erase, which destroys the map's entry. From here on each path must finish
  // the job itself, as no pending entry is left to retry.
  PendingApproval a = std::move(found->second);
  state->pending.erase(found);
  auto job = state->jobs.find(a.job_id);
  // The job may already have gone, so every later use of `job` depends on this flag.
  const bool has_job = job != state->jobs.end();

  // Takes the answer as an argument because the pending map may be read only under the lock, and
  // the event is fired after it. With two approvals pending, deciding one sends state_changed,
  // deciding the last approvals_cleared.
  auto finish = [&](bool approvals_left) {
    fire_exec_event(rt, approvals_left ? ExecEventKind::state_changed : ExecEventKind::approvals_cleared);
  };

  // Handled before the running limit is checked, so a command can be denied even when the limit is
  // reached.
  if (decision == ApprovalDecision::deny) {
    if (has_job) end_waiting_job(job->second, ExecJobStatus::denied, "denied by user", now);
    upsert_recent_exec(state->recent, recent_from(a, actor_text, "denied", ExecJobStatus::denied));
    const bool left = !state->pending.empty();
    state.unlock();
    audit_expiry(rt, pass);
    audit_denial(rt, client, a, actor_text);
    finish(left);
    return {DecideOutcome::Kind::decided, {}};
  }

  // Counted under the same lock that later marks the job as running, so two decisions at once
  // cannot both take the last place. With a limit of 4, three running jobs let this one through
  // and four refuse it.
  const auto running = static_cast<std::uint64_t>(std::count_if(
      state->jobs.begin(), state->jobs.end(), [](const auto& j) { return j.second.status == ExecJobStatus::running; }));
  if (running >= rt.concurrency_limit()) {
    // The approval is already removed, so the waiting job is failed here; left alone it would wait
    // for a decision that cannot come.
    if (has_job) end_waiting_job(job->second, ExecJobStatus::failed, "too many running commands", now);
    const bool left = !state->pending.empty();
    state.unlock();
    audit_expiry(rt, pass);
    finish(left);
    return {DecideOutcome::Kind::refused, localized_text(kTooManyRunning)};
  }

  // A session is granted only if the approval itself permits one; otherwise the choice counts as a
  // single permission and is recorded as "approved_once".
  const bool session = decision == ApprovalDecision::allow_session && a.allow_session;
  if (session) renew_session(*state, a, now);
  const std::string source = session ? "approved_session" : "approved_once";

  std::optional<ExecJobStart> start;
  if (has_job) {
    ExecJob& j = job->second;
    // Set before the thread exists, so that the next decision already counts this job against the
    // limit.
    j.status = ExecJobStatus::running;
    j.approval_id.reset();
    j.approval_deadline.reset();
    j.started_ms = unix_time_ms_after(0);
    j.updated = now;
    notify_exec_state_changed(*j.channel);
    // Collects all the thread needs while the lock is held, so starting it does not require
    // another look at the job map.
    start = ExecJobStart{.job_id = a.job_id,
                         .token_id = a.owner_token_id,
                         .token_label = a.owner_token_label,
                         .spec = a.spec,
                         .workspace_path = a.workspace_path,
                         .command_line = a.command,
                         .tier = a.tier,
                         .cancel = j.cancel,
                         .stop = j.stop,
                         .client = client,
                         .approval_source = source,
                         .actor = actor_text};
    // A job that is gone gets no record: it would show as running forever.
    upsert_recent_exec(state->recent, recent_from(a, actor_text, source, ExecJobStatus::running));
  }
  // Read before unlocking, since another approval may arrive right after.
  const bool left = !state->pending.empty();
  state.unlock();
  audit_expiry(rt, pass);
  // Starts with the state lock released but the file-access gate still held, so access cannot
  // change between the checks above and the start.
  if (start) start_exec_job_thread(runtime, std::move(*start));
  else audit_denial(rt, client, a, actor_text);
  finish(left);
  return {DecideOutcome::Kind::decided, {}};
}

}  // namespace qv::exec
