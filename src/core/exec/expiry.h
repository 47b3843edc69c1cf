// The expiry pass: run under the runtime lock at the start of nearly every
// runtime operation. It ends what ran out (pending approvals, session
// approvals, old expired-session entries, timed grants), keeps the job
// table bounded, and hands back what its caller audits once the lock is
// released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/exec/exec_runtime.h"

namespace qv::exec {

struct ExpiredApprovalItem {
  std::string approval_id;
  std::string job_id;
  std::string root;
  std::string cwd;
  std::string owner_token_id;
  std::string owner_token_label;
  std::string created_at;
  std::string expired_at;
};

struct ExpiredGrantItem {
  std::string grant_id;
  std::string token_id;
  std::string token_label;
  std::string created_at;
  std::string expired_at;
  std::uint64_t duration_sec = 0;
  TimedGrantTier tier = TimedGrantTier::sandbox;
};

struct ExpiryPass {
  std::vector<ExpiredApprovalItem> approvals;
  std::vector<ExpiredGrantItem> grants;
  bool approvals_emptied = false;  // approvals were pending before, none after
  bool changed = false;
};

inline constexpr std::uint64_t kFinishedJobRetentionSec = 900;
inline constexpr std::size_t kJobTableSoftLimit = 64;
inline constexpr std::size_t kExpiredSessionLimit = 16;
inline constexpr std::uint64_t kExpiredSessionAgeSec = 1800;

// The caller holds the runtime lock.
ExpiryPass expire_overdue_exec_items(ExecRuntimeState& state, MonoTime now);

void audit_approval_expired(ExecRuntime& runtime, const std::vector<ExpiredApprovalItem>& items);
void audit_timed_grant_expired(ExecRuntime& runtime, const std::vector<ExpiredGrantItem>& items);

// After the lock is released: the audits (approvals first), then
// approvals_cleared when the pass emptied the pending set, else
// state_changed when it changed anything.
void finish_expiry(ExecRuntime& runtime, const ExpiryPass& pass);
// The audits alone, for operations that fire an event of their own.
void audit_expiry(ExecRuntime& runtime, const ExpiryPass& pass);

// The pass with the current instant, then the remaining pending approvals
// sorted by expires_at_ms (stable).
std::vector<PendingApproval> sweep_exec_expiry(ExecRuntime& runtime);

}  // namespace qv::exec
