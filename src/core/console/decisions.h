// The console's decisions and timed grants: deciding one pending approval
// (with the PIN for an "always" tier or an unsandboxed command), creating
// timed auto-approval for one or more tokens (with the PIN for the full
// tier or beyond a day), and revoking timed grants.
#pragma once

#include <string_view>

#include "core/console/devices.h"

namespace qv::console {

http::Response handle_decide_approval(const Context& ctx, const http::RequestHead& head, std::string_view approval_id,
                                const BodyRead& body);
http::Response handle_create_timed_grant(const Context& ctx, const http::RequestHead& head, const BodyRead& body);
http::Response handle_revoke_timed_grants(const Context& ctx, const http::RequestHead& head, const BodyRead& body);

}  // namespace qv::console
