// What ends in other subsystems when a token loses its rights or the file
// access changes: command work held in the token's name and the token's
// pending connection-switch request. Each call is safe without the
// subsystem it reaches (a controller without an exec runtime, say).
#pragma once

#include <string_view>

#include "service/state/service_controller.h"

namespace qv::service::operations {

// The token's session approvals, timed grant and pending approvals go;
// its waiting jobs end denied and its running ones cancelled with
// `exec_reason`; its pending switch request ends with `switch_reason`.
void withdraw_token_work(ServiceController& controller, std::string_view token_id, std::string_view exec_reason,
                         std::string_view switch_reason);

// Every token's command work ends with `exec_reason`; the pending switch
// request, whoever made it, with `switch_reason`.
void withdraw_all_token_work(ServiceController& controller, std::string_view exec_reason,
                             std::string_view switch_reason);

// ---- the connection-switch state ----
// The controller's switch registry: the token's own waiting request, or
// whichever request waits; nothing when none does.
void cancel_switch_for_token(ServiceController& controller, std::string_view token_id, std::string_view message);
void abort_pending_switch(ServiceController& controller, std::string_view reason);

// Pending approvals, sessions, grants and live jobs checked again against
// the access in force (a token's scopes or folders changed, the file
// access saved): what lost its access ends. Call with no access lock held.
void invalidate_approvals_on_access_change(ServiceController& controller);

}  // namespace qv::service::operations
