#include "core/api/endpoints/info.h"

#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/desktop_location.h"
#include "core/api/endpoint_support.h"
#include "core/api/finish.h"
#include "core/api/logs_view.h"
#include "core/http/query.h"
#include "core/api/roots_view.h"

namespace qv::api {

using nlohmann::json;

http::Response roots_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head) {
  GateHold gate(state);
  auto caller = authorize_caller(state, surface, head);
  if (!caller) return std::move(caller.error());
  if (!caller->token || !gate.runtime) return unauthorized_response(state, surface, head);
  const stores::AgentTokenRecord* token = &*caller->token;
  auto exec = state.exec_runtime();
  return finish_api_response(state, surface, head, 200, roots_view(*gate.runtime, *token, exec.get()),
                             authed_details(*caller, 0));
}

http::Response logs_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head) {
  GateHold gate(state);
  auto caller = authorize_caller(state, surface, head);
  if (!caller) return std::move(caller.error());
  if (!caller->token || !gate.runtime) return unauthorized_response(state, surface, head);
  const stores::AgentTokenRecord* token = &*caller->token;
  auto query = parse_logs_query(http::parse_query(head.query));
  if (!query) return finish_api_response(state, surface, head, 400, json{{"error", query.error()}}, authed_details(*caller, 0));
  auto runtime_log = state.runtime_log();
  json answer = state.audit_log ? read_log_entries(*state.audit_log, runtime_log.get(), token->id, *query)
                                : json::object();
  return finish_api_response(state, surface, head, 200, answer, authed_details(*caller, 0));
}

http::Response desktop_location_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head) {
  GateHold gate(state);
  auto caller = authorize_caller(state, surface, head);
  if (!caller) return std::move(caller.error());
  if (!caller->token || !gate.runtime) return unauthorized_response(state, surface, head);
  const stores::AgentTokenRecord* token = &*caller->token;
  auto location = resolve_desktop_folder(*gate.runtime, *token);
  if (!location)
    return finish_api_response(state, surface, head, 403, json{{"error", "file access denied"}}, authed_details(*caller, 0));
  return finish_api_response(state, surface, head, 200, desktop_location_json(*location), authed_details(*caller, 0));
}

boost::asio::awaitable<http::Response> roots_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface, http::Request& req) {
  auto pool = state->file_service_semaphore;
  return run_body(std::move(state), surface, req, std::move(pool), &roots_blocking);
}

boost::asio::awaitable<http::Response> logs_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface, http::Request& req) {
  auto pool = state->file_service_semaphore;
  return run_body(std::move(state), surface, req, std::move(pool), &logs_blocking);
}

boost::asio::awaitable<http::Response> desktop_location_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                          http::Request& req) {
  auto pool = state->file_service_semaphore;
  return run_body(std::move(state), surface, req, std::move(pool), &desktop_location_blocking);
}

}  // namespace qv::api
