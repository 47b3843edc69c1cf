#include "core/exec/exec_types.h"

#include <limits>

#include "core/base/secrets.h"
#include "core/base/time.h"

namespace qv::exec {

namespace {

struct StatusNames {
  std::string_view json;
  std::string_view audit;
};

StatusNames names_of(ExecJobStatus s) {
  switch (s) {
    case ExecJobStatus::awaiting_approval: return {"awaiting_approval", "AwaitingApproval"};
    case ExecJobStatus::running: return {"running", "Running"};
    case ExecJobStatus::completed: return {"completed", "Completed"};
    case ExecJobStatus::failed: return {"failed", "Failed"};
    case ExecJobStatus::timed_out: return {"timed_out", "TimedOut"};
    case ExecJobStatus::cancelled: return {"cancelled", "Cancelled"};
    case ExecJobStatus::denied: return {"denied", "Denied"};
    case ExecJobStatus::expired: return {"expired", "Expired"};
  }
  return {"failed", "Failed"};
}

std::string prefixed_id(std::string_view prefix) {
  std::string id(prefix);
  id += generate_random_token().substr(0, 20);
  return id;
}

}  // namespace

std::string_view exec_job_status_json(ExecJobStatus s) { return names_of(s).json; }
std::string_view exec_job_status_audit_name(ExecJobStatus s) { return names_of(s).audit; }

bool exec_job_status_is_live(ExecJobStatus s) {
  return s == ExecJobStatus::awaiting_approval || s == ExecJobStatus::running;
}

std::string_view exec_approval_tier_json(ExecApprovalTier t) {
  switch (t) {
    case ExecApprovalTier::auto_: return "auto";
    case ExecApprovalTier::session: return "session";
    case ExecApprovalTier::always: return "always";
  }
  return "always";
}

std::string_view timed_grant_tier_text(TimedGrantTier t) {
  return t == TimedGrantTier::sandbox ? "sandbox" : "full";
}

std::string new_exec_job_id() { return prefixed_id("job_"); }
std::string new_exec_approval_id() { return prefixed_id("apr_"); }

std::uint64_t unix_time_ms_after_from(std::int64_t now_ms, std::uint64_t seconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (now_ms < 0) return 0;
  if (seconds > kMax / 1000) return 0;
  const std::uint64_t add = seconds * 1000;
  const auto now = static_cast<std::uint64_t>(now_ms);
  if (now > kMax - add) return 0;
  return now + add;
}

std::uint64_t unix_time_ms_after(std::uint64_t seconds) {
  return unix_time_ms_after_from(now_unix_ms(), seconds);
}

std::uint64_t clamp_exec_concurrency(std::uint64_t configured) {
  if (configured == 0) return 1;
  return configured > 32 ? 32 : configured;
}

}  // namespace qv::exec
