// The desktop's operations on command approvals and timed grants, as the
// window's commands call them: answering a pending approval, revoking all
// project session approvals, and granting or revoking timed grants. Each
// acts as the desktop, writes its runtime log line and refreshes the
// window and the tray through the controller's state watch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/exec/approval_actor.h"
#include "core/exec/timed_grants.h"

namespace qv::service {
class ServiceController;
}

namespace qv::service::operations {

// While remote approval is on in the remote-only mode, only "deny" goes
// through; an allow is refused with the localized remote-only text. Answers
// whether an approval with that id was decided, or the refusal text of the
// running-command limit.
Result<bool> resolve_pending_exec_approval(ServiceController& controller, std::string_view id,
                                           exec::ApprovalDecision decision);

// Creates the grants as the desktop; one "warning" log line per grant.
Result<std::vector<exec::TimedGrantView>> grant_timed_auto_approve_from_desktop(ServiceController& controller,
                                                                          const std::vector<std::string>& token_ids,
                                                                          exec::TimedGrantTier tier,
                                                                          std::uint64_t duration_sec);

// Revokes as the desktop; one "info" log line and a refresh when anything
// was revoked, aborted or cleared.
exec::RevokeTimedGrantsResult revoke_timed_auto_approve_from_desktop(
    ServiceController& controller, const std::optional<std::vector<std::string>>& grant_ids, bool abort_running,
    bool clear_sessions);

}  // namespace qv::service::operations
