/*
 * Builds the console's HTTP answers, checks requests before a handler acts on them, and records
 * the outcome in the audit log. The guards return either nothing or a finished refusal, which the
 * handler can send as it is. The context accessors reach the runtimes through the API state and
 * may give null, so the code here tests their results before use.
 */
#include "core/console/surface.h"

#include "core/api/api_state.h"
#include "core/stores/log_records.h"
#include "core/stores/log_store.h"
#include "core/console/approval_runtime.h"
#include "core/base/text.h"
#include "core/base/time.h"

namespace qv::console {

// Without an API state, this and the other accessors give null instead of failing.
std::shared_ptr<RemoteApprovalRuntime> Context::approval() const { return api ? api->approval_runtime() : nullptr; }
std::shared_ptr<exec::ExecRuntime> Context::exec() const { return api ? api->exec_runtime() : nullptr; }
void Context::announce_exec_change() const {
  if (service.exec_changed) service.exec_changed();
}
std::shared_ptr<access::AccessRuntime> Context::access() const { return api ? api->access_runtime() : nullptr; }
std::shared_ptr<stores::LogStore> Context::audit_log() const { return api ? api->audit_log : nullptr; }
std::shared_ptr<stores::LogStore> Context::runtime_log() const { return api ? api->runtime_log() : nullptr; }

// The version number 11 is Beast's form of HTTP/1.1.
http::Response approval_json_response(unsigned status, const json::Value& body) {
  http::Response r{static_cast<beast_http::status>(status), 11};
  r.set(beast_http::field::content_type, "application/json; charset=utf-8");
  r.set(beast_http::field::cache_control, "no-store");
  r.set("referrer-policy", "no-referrer");
  r.set("x-content-type-options", "nosniff");
  r.set("x-frame-options", "DENY");
  // The strict handler throws on text that is not valid UTF-8. The body then becomes an empty
  // object, while the status and headers already set stay.
  try {
    r.body() = body.dump(-1, ' ', false, json::Value::error_handler_t::strict);
  } catch (...) {
    r.body() = "{}";
  }
  return r;
}

http::Response approval_error(unsigned status, std::string_view code) {
  return approval_json_response(status, json::Value{{"error", code}});
}

http::Response approval_not_found() { return approval_error(404, "not found"); }

// A missing header and one with other than visible ASCII give the same empty result, so callers
// cannot tell them apart.
std::optional<std::string_view> visible_header(const http::RequestHead& head, std::string_view name) {
  auto v = head.header(name);
  if (!v || !is_visible_ascii(*v)) return std::nullopt;
  return v;
}

std::expected<void, http::Response> guard_approval_router(const Context& ctx, const http::RequestHead& head) {
  // Only presence counts, so an empty value is refused too. This test precedes the runtime test:
  // such a request gets 403 even while remote approval is off.
  if (head.headers.find(beast_http::field::authorization) != head.headers.end()) {
    return std::unexpected(approval_json_response(403, json::Value{{"error", "agent_token_not_allowed"},
                                                   {"message", "Authorization bearer tokens are forbidden on /approval"}}));
  }
  auto runtime = ctx.approval();
  // An absent runtime and a switched-off one give the same answer.
  if (!runtime || !runtime->enabled.load()) return std::unexpected(approval_not_found());
  return {};
}

std::expected<void, http::Response> reject_cross_site(const http::RequestHead& head) {
  if (auto site = visible_header(head, "sec-fetch-site"); site && ascii_lower(*site) == "cross-site")
    return std::unexpected(approval_error(403, "cross_site_rejected"));
  auto origin = visible_header(head, "origin");
  // The origin test needs both headers; if either is missing, the request passes this guard.
  if (!origin) return {};
  auto host = visible_header(head, "host");
  if (!host) return {};
  // Stays empty for an origin with neither scheme, such as "null", which then fails to match any
  // non-empty host.
  std::string_view authority;
  if (origin->starts_with("https://")) {
    authority = origin->substr(8);
  } else if (origin->starts_with("http://")) {
    authority = origin->substr(7);
  }
  // After the scheme, "Desk:8443/a" is cut to "Desk:8443"; with no slash the whole rest is kept.
  // The port takes part in the comparison, letter case does not.
  authority = authority.substr(0, authority.find('/'));
  if (ascii_lower(authority) == ascii_lower(*host)) return {};
  return std::unexpected(approval_error(403, "origin_mismatch"));
}

// Without an audit log this does nothing. The action goes into the entry's path field.
void audit_approval_request(const Context& ctx, std::string_view route, bool authed,
                            std::optional<std::string_view> action, unsigned status,
                            std::optional<std::string_view> actor) {
  auto log = ctx.audit_log();
  if (!log) return;
  stores::AuditEntry e;
  e.ts = now_rfc3339_utc();
  e.client = "remote_approval";
  e.method = "POST";
  e.endpoint = std::string(route);
  e.authed = authed;
  if (action) e.path = std::string(*action);
  e.code = static_cast<std::uint16_t>(status);
  if (actor) e.actor = std::string(*actor);
  // Statuses below 400 leave the error unset; 429 gives "http_429".
  if (status >= 400) e.error = "http_" + std::to_string(status);
  stores::write_request_audit_entry(*log, e);
}

}  // namespace qv::console
