// Timed grants: one agent token runs its commands without a per-command
// approval until a deadline. Grants live in memory only, at most one per
// token; a `full` grant (unsandboxed commands too) for one token per
// request, at most 24 hours; a `sandbox` grant up to 7 days.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/exec/approval_actor.h"
#include "core/exec/exec_runtime.h"
#include "core/exec/grant_views.h"

namespace qv::exec {

inline constexpr std::uint64_t kMinGrantSec = 60;
inline constexpr std::uint64_t kMaxFullGrantSec = 86'400;
inline constexpr std::uint64_t kMaxSandboxGrantSec = 604'800;

// Creates (or replaces) the grant of each distinct token id, all or
// nothing, after the checks: command execution available, the duration in
// the tier's range, at least one id left after trimming and dropping
// repeats, one id only for `full`, each token enabled and allowed to run
// commands. Answers one view per token in request order, or the localized
// refusal. Audits each grant and restarts the expiry task.
Result<std::vector<TimedGrantView>> create_timed_grant(const std::shared_ptr<ExecRuntime>& runtime,
                                                       const std::vector<std::string>& token_ids,
                                                       TimedGrantTier tier, std::uint64_t duration_sec,
                                                       const ApprovalActor& actor);

struct RevokeTimedGrantsResult {
  std::uint64_t revoked_grants = 0;
  std::uint64_t skipped_grants = 0;
  std::uint64_t aborted_jobs = 0;
  std::uint64_t cleared_sessions = 0;
};

// Revokes the grants whose ids are listed (exact texts; ids matching no
// grant count as skipped), or every grant when there is no list. With
// `abort_running` the revoked tokens' running jobs are cancelled ("timed
// auto-approve revoked"); with `clear_sessions` their session approvals
// and expired-session entries go.
RevokeTimedGrantsResult revoke_timed_grants(const std::shared_ptr<ExecRuntime>& runtime,
                                            const std::optional<std::vector<std::string>>& grant_ids,
                                            bool abort_running, bool clear_sessions, const ApprovalActor& actor);

// One pass of the expiry task at the given instants: the expiry pass under
// the lock, its audits and event after it. Answers how long to sleep before
// the next pass (the soonest grant end, at least 0.25 s, at most 30 s), or
// none when no grant is left and the task ends.
std::optional<std::chrono::milliseconds> exec_expiry_task_pass(ExecRuntime& runtime, MonoTime now,
                                                               std::uint64_t now_ms);

// Starts the expiry task anew while grants exist (on the process's
// asynchronous pool, holding only a weak reference to the runtime), else
// stops it.
void restart_exec_expiry_task(const std::shared_ptr<ExecRuntime>& runtime);

}  // namespace qv::exec
