#include "core/api/endpoints/client.h"

#include "core/access/velk_identity.h"
#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/finish.h"
#include "service/state/device_name_confirm.h"
#include "service/state/velk_notice.h"

namespace qv::api {

namespace {

using nlohmann::json;

// The string member `key` of an admitted value, when it is one.
std::optional<std::string> string_member(const json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A 400 of the request's own shape, answered like an admission failure.
// Not a coroutine: g++ 12 mishandles temporaries passed by value to one.
boost::asio::awaitable<Response> refuse_body(std::shared_ptr<ApiState> state, ApiSurface surface,
                                             const RequestHead& head, std::string error) {
  auto job = [state, surface, head, error = std::move(error)] {
    return finish_api_response(*state, surface, head, 400, json{{"error", error}}, authed_details());
  };
  return run_admitted_job(*state, std::move(job));
}

}  // namespace

Response update_client_identity_blocking(ApiState& state, ApiSurface surface, const RequestHead& head,
                                         const std::string& name) {
  auto runtime = state.access_runtime();
  std::optional<AgentTokenRecord> token;
  if (is_agent_surface(surface) && runtime) token = find_agent_token_by_bearer(*runtime, authorization_header(head));
  if (!token) return unauthorized_response(state, surface, head);

  VelkIdentityResult result = update_velk_identity(*runtime, token->id, name);
  if (auto* invalid = std::get_if<InvalidVelkName>(&result))
    return finish_api_response(state, surface, head, 400, json{{"error", invalid->message}}, authed_details());
  if (auto* failure = std::get_if<VelkIdentityFailure>(&result)) {
    switch (*failure) {
      case VelkIdentityFailure::missing_token: return unauthorized_response(state, surface, head);
      case VelkIdentityFailure::throttled:
        return finish_api_response(state, surface, head, 429,
                                   json{{"error", "too many identity updates; retry shortly"}}, authed_details());
      case VelkIdentityFailure::save_failed: break;
    }
    return finish_api_response(state, surface, head, 500, json{{"error", "failed to save client identity"}},
                               authed_details());
  }
  const VelkIdentityChange& change = std::get<VelkIdentityChange>(result);
  if (change.changed)
    if (auto controller = state.controller()) notify_velk_connected(*controller, change.previous, change.name);
  RequestDetails d = authed_details();
  d.path = change.previous && change.changed ? "identity: " + *change.previous + " -> " + change.name
                                             : "identity: " + change.name;
  return finish_api_response(state, surface, head, 200,
                             json{{"changed", change.changed},
                                  {"name", change.name},
                                  {"ok", true},
                                  {"previous_name", change.previous ? json(*change.previous) : json(nullptr)}},
                             d);
}

Response confirm_device_name_blocking(ApiState& state, ApiSurface surface, const RequestHead& head,
                                      const std::string& update_id) {
  GateHold gate(state);
  if (!bearer_matches(state, surface, head)) return unauthorized_response(state, surface, head);
  const json unavailable{{"error", "device_name_confirmation_unavailable"}};
  auto controller = state.controller();
  if (!controller) return finish_api_response(state, surface, head, 503, unavailable, authed_details());
  auto matched = confirm_device_name_update(*controller, update_id);
  // The save's own text stays in the desktop's hands.
  if (!matched) return finish_api_response(state, surface, head, 503, unavailable, authed_details());
  if (!*matched)
    return finish_api_response(state, surface, head, 409, json{{"error", "device_name_update_not_current"}},
                               authed_details());
  return finish_api_response(state, surface, head, 200, json{{"confirmed", true}}, authed_details());
}

boost::asio::awaitable<Response> handle_client_identity(std::shared_ptr<ApiState> state, ApiSurface surface,
                                                        Request& req) {
  auto admitted = co_await admit_json_request(state, surface, req, kClientBodyLimit);
  if (auto* refused = std::get_if<Response>(&admitted)) co_return std::move(*refused);
  auto name = string_member(std::get<json>(admitted), "name");
  if (!name) co_return co_await refuse_body(state, surface, req.head, "missing client name");
  auto job = [state, surface, head = req.head, name = std::move(*name)] {
    return update_client_identity_blocking(*state, surface, head, name);
  };
  co_return co_await run_admitted_job(*state, std::move(job));
}

boost::asio::awaitable<Response> handle_confirm_device_name(std::shared_ptr<ApiState> state, ApiSurface surface,
                                                            Request& req) {
  auto admitted = co_await admit_json_request(state, surface, req, kClientBodyLimit);
  if (auto* refused = std::get_if<Response>(&admitted)) co_return std::move(*refused);
  auto id = string_member(std::get<json>(admitted), "update_id");
  if (!id || id->size() != kDeviceNameUpdateIdBytes)
    co_return co_await refuse_body(state, surface, req.head, "invalid device name update ID");
  auto job = [state, surface, head = req.head, id = std::move(*id)] {
    return confirm_device_name_blocking(*state, surface, head, id);
  };
  co_return co_await run_admitted_job(*state, std::move(job));
}

}  // namespace qv::api
