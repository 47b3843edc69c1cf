#include "core/api/finish.h"

#include "core/access/access_runtime.h"
#include "core/api/auth.h"
#include "core/stores/labels.h"
#include "core/api/stats.h"
#include "core/stores/log_records.h"
#include "core/stores/redact.h"
#include "core/api/api_state.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "platform/unicode.h"

namespace qv::api {
namespace {

bool counts_as_file_route(http::FileRoute file, bool legacy_enabled) {
  return file == http::FileRoute::yes || (file == http::FileRoute::legacy && legacy_enabled);
}

bool query_has_compact(const std::optional<std::string>& query) {
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    auto amp = rest.find('&');
    if (rest.substr(0, amp) == "compact=1") return true;
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace

http::Response json_response(const nlohmann::json& body, unsigned status) {
  http::Response res{static_cast<beast_http::status>(status), 11};
  res.set(beast_http::field::content_type, "application/json; charset=utf-8");
  // Foreign bytes (a file name that is not UTF-8) must not stop the answer.
  res.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return res;
}

void record_api_request(ApiState& state, http::ApiSurface surface, const http::RequestHead& head, unsigned status,
                        const RequestDetails& d, const std::optional<std::string>& error_text) {
  const std::string& label = head.route_label.empty() ? (head.path.empty() ? std::string("/") : head.path)
                                                      : head.route_label;
  const http::RouteTraits& route = head.route_traits;
  record_request_stats(state.stats, route.bytes, status, d.bytes);
  if (counts_as_file_route(route.file, state.legacy_api_enabled.load())) {
    record_auth_attempt(state.file_stats, d.authed, d.authed);
    record_request_stats(state.file_stats, route.bytes, status, d.bytes);
  }

  std::optional<std::string> token_id, token_name;
  if (d.authed && http::is_agent_surface(surface)) {
    const stores::AgentTokenRecord* t = d.caller && d.caller->token ? &*d.caller->token : nullptr;
    if (t) {
      token_id = t->id;
      token_name = stores::token_display_label(t->velk_name, t->note, t->token_hint);
    }
  }

  // Monitoring probes that keep succeeding are audited once.
  std::optional<std::optional<std::string>> probe_caller;
  if (label == "/") {
    probe_caller = std::optional<std::string>("__root_" + head.method_text + "__");
  } else if (label == "/agent/v1/health") {
    if (token_id) probe_caller = token_id;
    else if (d.authed) probe_caller = std::optional<std::string>("__internal_probe__");
    else probe_caller = std::optional<std::string>{};
  } else if (label == "/api/health" && query_has_compact(head.query)) {
    probe_caller = std::optional<std::string>("__legacy_compact__");
  }
  if (probe_caller && !state.probe_status_table.record(label, *probe_caller, status)) return;

  stores::AuditEntry e;
  e.ts = now_rfc3339_utc();
  e.client = d.caller ? d.caller->client : client_address_text(head);
  e.method = head.method_text;
  e.endpoint = label;
  e.path = d.path;
  e.root = d.root;
  e.bytes = d.bytes;
  e.code = static_cast<std::uint16_t>(status);
  e.authed = d.authed;
  e.token_id = std::move(token_id);
  e.token_name = std::move(token_name);
  if (d.search) {
    e.search_ms = d.search->ms;
    e.search_backend = d.search->backend;
  }
  if (status >= 400) e.error = error_text;
  if (state.audit_log) stores::write_request_audit_entry(*state.audit_log, std::move(e));
}

http::Response finish_api_response(ApiState& state, http::ApiSurface surface, const http::RequestHead& head, unsigned status,
                             const nlohmann::json& body, const RequestDetails& details) {
  std::optional<std::string> error_text;
  if (status >= 400 && body.is_object()) {
    auto it = body.find("error");
    if (it != body.end() && it->is_string()) error_text = stores::normalize_error_text(it->get_ref<const std::string&>());
  }
  record_api_request(state, surface, head, status, details, error_text);
  http::Response res = json_response(body, status);
  if (http::is_agent_surface(surface)) res.set(beast_http::field::cache_control, "no-store");
  return res;
}

http::Response finish_api_text_response(ApiState& state, http::ApiSurface surface, const http::RequestHead& head, unsigned status,
                                  std::string body, const RequestDetails& details) {
  record_api_request(state, surface, head, status, details, std::nullopt);
  http::Response res{static_cast<beast_http::status>(status), 11};
  res.set(beast_http::field::content_type, "application/json; charset=utf-8");
  if (http::is_agent_surface(surface)) res.set(beast_http::field::cache_control, "no-store");
  res.body() = std::move(body);
  return res;
}

std::expected<Caller, http::Response> authorize_caller(ApiState& state, http::ApiSurface surface, const http::RequestHead& head) {
  auto caller = authorize_request(state, surface, head);
  record_auth_attempt(state.stats, caller.has_value(), true);
  if (caller) return std::move(*caller);
  return std::unexpected(finish_api_response(state, surface, head, auth_outcome_status(caller.error()),
                                             nlohmann::json{{"error", auth_outcome_error(caller.error())}}));
}

http::Response unauthorized_response(ApiState& state, http::ApiSurface surface, const http::RequestHead& head) {
  return finish_api_response(state, surface, head, 401, nlohmann::json{{"error", "unauthorized"}});
}

}  // namespace qv::api
