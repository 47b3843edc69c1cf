// The console's actions on what is already in force: revoking project
// session approvals and the emergency disable of an agent token; and the
// remote-approval switch the desktop sets.
#pragma once

#include <string_view>

#include "core/stores/desktop_state.h"
#include "core/console/devices.h"

namespace qv::exec {
class ExecRuntime;
}  // namespace qv::exec

namespace qv::console {

// Every session approval and the whole expired-session history go;
// state_changed fires even when there was nothing.
void revoke_all_exec_sessions(exec::ExecRuntime& runtime);

// Switches remote approval on or off and sets its mode; every waiting long
// poll wakes (and answers not-found once it is off). Switching off discards
// a pairing code being shown and ends every device's console session.
void set_remote_approval_config(RemoteApprovalRuntime& runtime, bool enabled, stores::RemoteApprovalMode mode);

http::Response handle_revoke_sessions(const Context& ctx, const http::RequestHead& head, const BodyRead& body);
http::Response handle_disable_token(const Context& ctx, const http::RequestHead& head, std::string_view token_id);

// The text the jobs of a token disabled from the console end with.
std::string console_purge_reason(bool with_service);

}  // namespace qv::console
