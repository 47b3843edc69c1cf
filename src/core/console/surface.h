// The console's answers and guards. Every console handler runs the guards
// itself, in the order its route needs:
//   guard_approval_router  - no "authorization" header at all (403), and
//                            remote approval installed and switched on
//                            (otherwise the not-found answer);
//   reject_cross_site      - "sec-fetch-site: cross-site" (403), and an
//                            origin whose authority is not the host (403);
//   check_approval_csrf    - the two above, the session cookie and the
//                            session's CSRF token in "x-quorvane-csrf".
// Every answer carries the same five headers; refusing guards write no
// audit entry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/http/http_types.h"
#include "core/console/context.h"
#include "core/console/approval_runtime.h"
#include "core/base/strict_json.h"
#include "core/base/text.h"

namespace qv::console {

using http::Request;
using http::RequestHead;
using http::Response;

inline constexpr std::uint64_t kConsoleBodyLimit = 8192;

// The JSON answer with the console's security headers.
http::Response approval_json_response(unsigned status, const json::Value& body);
// {"error": code}.
http::Response approval_error(unsigned status, std::string_view code);
// 404 {"error": "not found"}; runs no guard.
http::Response approval_not_found();

// The first value of a header when present and visible ASCII.
std::optional<std::string_view> visible_header(const http::RequestHead& head, std::string_view name);

std::expected<void, http::Response> guard_approval_router(const Context& ctx, const http::RequestHead& head);
std::expected<void, http::Response> reject_cross_site(const http::RequestHead& head);

// One console audit entry (client "remote_approval", method POST).
void audit_approval_request(const Context& ctx, std::string_view route, bool authed,
                            std::optional<std::string_view> action, unsigned status,
                            std::optional<std::string_view> actor);

}  // namespace qv::console
