#include "service/endpoints/device_name.h"

#include <nlohmann/json.hpp>

#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/endpoints/client.h"
#include "core/api/finish.h"
#include "service/state/device_name_confirm.h"

namespace qv::service {

using nlohmann::json;
using namespace qv::api;

http::Response confirm_device_name_blocking(ApiState& state, const std::shared_ptr<ServiceController>& controller,
                                      Caller& caller, const http::RequestHead& head, const std::string& update_id) {
  const http::ApiSurface surface = caller.surface;
  GateHold gate(state);
  if (!recheck_caller(state, caller, head)) return unauthorized_response(state, surface, head);
  const json unavailable{{"error", "device_name_confirmation_unavailable"}};
  if (!controller) return finish_api_response(state, surface, head, 503, unavailable, authed_details(caller));
  auto matched = confirm_device_name_update(*controller, update_id);
  // The save's own text stays in the desktop's hands.
  if (!matched) return finish_api_response(state, surface, head, 503, unavailable, authed_details(caller));
  if (!*matched)
    return finish_api_response(state, surface, head, 409, json{{"error", "device_name_update_not_current"}},
                               authed_details(caller));
  return finish_api_response(state, surface, head, 200, json{{"confirmed", true}}, authed_details(caller));
}

namespace {

boost::asio::awaitable<http::Response> handle_confirm_device_name(std::shared_ptr<ApiState> state,
                                                            std::weak_ptr<ServiceController> controller,
                                                            http::ApiSurface surface, http::Request& req) {
  auto admitted = co_await admit_json_request(state, surface, req, kClientBodyLimit);
  if (!admitted) co_return std::move(admitted.error());
  static constexpr std::string_view kMembers[] = {"update_id"};
  if (auto refusal = unknown_member_refusal(admitted->value, kMembers, "invalid device name update ID"))
    co_return co_await refuse_body_with(state, std::move(admitted->caller), req.head, std::move(*refusal));
  auto id = string_member(admitted->value, "update_id");
  if (!id || id->size() != kDeviceNameUpdateIdBytes)
    co_return co_await refuse_body(state, std::move(admitted->caller), req.head, "invalid device name update ID");
  auto job = [state, controller = std::move(controller), caller = std::move(admitted->caller), head = req.head,
              id = std::move(*id)]() mutable {
    return confirm_device_name_blocking(*state, controller.lock(), caller, head, id);
  };
  co_return co_await run_admitted_job(*state, std::move(job));
}

}  // namespace

RouteInstaller device_name_routes(std::weak_ptr<ServiceController> controller) {
  return [controller = std::move(controller)](ApiRouters routers, const std::shared_ptr<ApiState>& state) {
    routers.agent.route(beast_http::verb::post, "/device-name/confirm", [state, controller](http::Request& req) {
      return handle_confirm_device_name(state, controller, http::ApiSurface::agent, req);
    });
  };
}

}  // namespace qv::service
