// The small value types of command execution: job statuses, approval
// tiers, change events, timed-grant tiers, command modes and the random
// identifier forms of jobs and approvals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/exec/policy/exec_mode.h"

namespace qv::exec {

// A command job's state. awaiting_approval and running are live; the
// others are finished and never change again.
enum class ExecJobStatus : std::uint8_t {
  awaiting_approval = 0,
  running = 1,
  completed = 2,
  failed = 3,
  timed_out = 4,
  cancelled = 5,
  denied = 6,
  expired = 7,
};

// "awaiting_approval", "running", ... as the JSON member "status" writes it.
std::string_view exec_job_status_json(ExecJobStatus s);
// "AwaitingApproval", "Running", ... as audit texts quote it.
std::string_view exec_job_status_audit_name(ExecJobStatus s);
bool exec_job_status_is_live(ExecJobStatus s);

// The policy's verdict: risk level 0, 1 or 2. `auto` is a keyword, hence
// the trailing underscore; its text is "auto".
enum class ExecApprovalTier : std::uint8_t { auto_ = 0, session = 1, always = 2 };
std::string_view exec_approval_tier_json(ExecApprovalTier t);

// Handed to the exec event listener after the runtime lock is released.
enum class ExecEventKind : std::uint8_t {
  approval_requested = 0,
  approval_unannounced = 1,
  approvals_cleared = 2,
  state_changed = 3,
};

enum class TimedGrantTier : std::uint8_t { sandbox = 0, full = 1 };
std::string_view timed_grant_tier_text(TimedGrantTier t);

// "job_" / "apr_" followed by the first 20 characters of a fresh random
// token text: 24 characters, URL-safe base64 after the prefix.
std::string new_exec_job_id();
std::string new_exec_approval_id();

// The wall-clock time `seconds` from now in whole milliseconds since 1970;
// 0 when the sum overflows or the clock reads before 1970.
std::uint64_t unix_time_ms_after(std::uint64_t seconds);
// The same rule for a given current time in milliseconds since 1970.
std::uint64_t unix_time_ms_after_from(std::int64_t now_ms, std::uint64_t seconds);

// The configured concurrency limit as the runtime uses it: 0 counts as 1,
// more than 32 as 32.
std::uint64_t clamp_exec_concurrency(std::uint64_t configured);

}  // namespace qv::exec
