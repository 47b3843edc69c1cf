// Paired devices from the console's side: removing one (which ends its
// session), the test that decides the cookie's "Secure" attribute, and the
// logout and rename routes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/console/session.h"

namespace qv::console {

// Removed (true) or not found (false), or the localized save failure. The
// device's presence goes with it and the change listener fires.
Result<bool> remove_approval_device(RemoteApprovalRuntime& runtime, std::string_view device_id);

// A forwarded protocol of https, or any host but the loopback names.
bool request_is_https(const http::RequestHead& head);

// The cookie attribute tail with "; Secure" when the request came over
// HTTPS, for the given Max-Age.
std::string session_cookie(std::string_view value, bool https, std::string_view max_age);

http::Response handle_console_logout(const Context& ctx, const http::RequestHead& head);
http::Response handle_rename_device(const Context& ctx, const http::RequestHead& head, const BodyRead& body);

}  // namespace qv::console
