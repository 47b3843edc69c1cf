// The approval console's view of the live service: the facts its state
// shows (device name, language, tunnel provider, command execution) and
// the emergency token disable with everything the service adds to it.
// The hooks hold the controller weakly: once it is gone they answer none
// and the console falls back to its reduced forms.
#pragma once

#include <memory>

#include "core/console/context.h"

namespace qv::service {

class ServiceController;

console::ContextPtr make_console_context(const std::shared_ptr<ServiceController>& controller);

// The emergency disable from the console: the token is disabled, its
// commands, approvals, sessions and grant end with the console's reason,
// a warning goes to the runtime log and the window refreshes. Answers
// whether the token changed (false: it was already disabled).
Result<bool> disable_token_from_console(ServiceController& controller, std::string_view token_id,
                                        std::string_view actor);

}  // namespace qv::service
