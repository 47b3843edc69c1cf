#include "core/api/endpoints/client.h"

#include "core/access/velk_identity.h"
#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/finish.h"

namespace qv::api {

using nlohmann::json;

std::optional<std::string> string_member(const json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

boost::asio::awaitable<http::Response> refuse_body(std::shared_ptr<ApiState> state, Caller caller,
                                             const http::RequestHead& head, std::string error) {
  auto job = [state, caller = std::move(caller), head, error = std::move(error)] {
    return finish_api_response(*state, caller.surface, head, 400, json{{"error", error}}, authed_details(caller));
  };
  return run_admitted_job(*state, std::move(job));
}

http::Response update_client_identity_blocking(ApiState& state, Caller& caller, const http::RequestHead& head,
                                         const std::string& name) {
  const http::ApiSurface surface = caller.surface;
  auto runtime = state.access_runtime();
  if (!runtime || !recheck_caller(state, caller, head) || !caller.token)
    return unauthorized_response(state, surface, head);
  const stores::AgentTokenRecord* token = &*caller.token;

  access::VelkIdentityResult result = access::update_velk_identity(*runtime, token->id, name);
  if (auto* invalid = std::get_if<access::InvalidVelkName>(&result))
    return finish_api_response(state, surface, head, 400, json{{"error", invalid->message}}, authed_details(caller));
  if (auto* failure = std::get_if<access::VelkIdentityFailure>(&result)) {
    switch (*failure) {
      case access::VelkIdentityFailure::missing_token: return unauthorized_response(state, surface, head);
      case access::VelkIdentityFailure::throttled:
        return finish_api_response(state, surface, head, 429,
                                   json{{"error", "too many identity updates; retry shortly"}}, authed_details(caller));
      case access::VelkIdentityFailure::save_failed: break;
    }
    return finish_api_response(state, surface, head, 500, json{{"error", "failed to save client identity"}},
                               authed_details(caller));
  }
  const access::VelkIdentityChange& change = std::get<access::VelkIdentityChange>(result);
  if (auto hooks = state.service_hooks(); change.changed && hooks && hooks->velk_named)
    hooks->velk_named(change.previous, change.name);
  RequestDetails d = authed_details(caller);
  d.path = change.previous && change.changed ? "identity: " + *change.previous + " -> " + change.name
                                             : "identity: " + change.name;
  return finish_api_response(state, surface, head, 200,
                             json{{"changed", change.changed},
                                  {"name", change.name},
                                  {"ok", true},
                                  {"previous_name", change.previous ? json(*change.previous) : json(nullptr)}},
                             d);
}

boost::asio::awaitable<http::Response> client_identity_handler(std::shared_ptr<ApiState> state,
                                                               http::ApiSurface surface, http::Request& req) {
  auto admitted = co_await admit_json_request(state, surface, req, kClientBodyLimit);
  if (!admitted) co_return std::move(admitted.error());
  auto name = string_member(admitted->value, "name");
  if (!name) co_return co_await refuse_body(state, std::move(admitted->caller), req.head, "missing client name");
  auto job = [state, caller = std::move(admitted->caller), head = req.head, name = std::move(*name)]() mutable {
    return update_client_identity_blocking(*state, caller, head, name);
  };
  co_return co_await run_admitted_job(*state, std::move(job));
}

}  // namespace qv::api
