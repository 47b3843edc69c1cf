#include "service/endpoints/connection.h"

#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/finish.h"
#include "core/base/strict_json.h"
#include "core/console/approval_runtime.h"
#include "service/state/service_controller.h"
#include "service/provider_switch/readiness.h"

namespace qv::service {

namespace {

using nlohmann::json;
using http::RequestHead;
using http::Response;

api::RequestDetails audited(const api::Caller& caller, std::optional<std::string> text = std::nullopt) {
  api::RequestDetails d;
  d.authed = true;
  d.caller = &caller;
  d.path = std::move(text);
  return d;
}

http::Response unavailable(api::ApiState& state, const api::Caller& caller, const http::RequestHead& head) {
  return api::finish_api_response(state, caller.surface, head, 503, json{{"error", "connection state unavailable"}},
                                  audited(caller));
}

http::Response refusal_answer(api::ApiState& state, const api::Caller& caller, const http::RequestHead& head,
                              const provider_switch::SwitchRequestError& e) {
  using Kind = provider_switch::SwitchRequestError::Kind;
  const http::ApiSurface surface = caller.surface;
  switch (e.kind) {
    case Kind::already_using_target_provider:
      return api::finish_api_response(
          state, surface, head, 409,
          json{{"error", "already_using_target_provider"},
               {"message", "connection is already configured with the requested provider and port"}},
          audited(caller));
    case Kind::tailscale_not_ready:
      return api::finish_api_response(state, surface, head, 409, provider_switch::tailscale_not_ready_body(),
                                      audited(caller, "tailscale_not_ready"));
    case Kind::cloudflare_not_configured:
      return api::finish_api_response(state, surface, head, 409,
                                      provider_switch::cloudflare_not_configured_body(e.cloudflared_found),
                                      audited(caller, "cloudflare_not_configured"));
    case Kind::pending:
      return api::finish_api_response(
          state, surface, head, 409,
          json{{"error", "switch_request_pending"},
               {"message", "another connection switch request is already awaiting confirmation or being applied"},
               {"retry_after_sec", e.retry_after_sec}},
          audited(caller, "switch_request_pending"));
    case Kind::rate_limited:
      return api::finish_api_response(
          state, surface, head, 429,
          json{{"error", "rate_limited"}, {"message", "too many connection switch requests; retry later"}},
          audited(caller, "rate_limited"));
    case Kind::invalid:
      return api::finish_api_response(state, surface, head, 400, json{{"error", e.message}}, audited(caller));
  }
  return api::finish_api_response(state, surface, head, 400, json{{"error", e.message}}, audited(caller));
}

http::Response answer_recorded(api::ApiState& state, const api::Caller& caller, const http::RequestHead& head, unsigned status,
                         const nlohmann::ordered_json& body, std::string audit_text) {
  api::record_api_request(state, caller.surface, head, status, audited(caller, std::move(audit_text)), std::nullopt);
  http::Response r = api::json_response(json::parse(body.dump()), status);
  // The record's member order is part of the answer: the text is set from
  // the ordered value itself.
  r.body() = body.dump();
  r.prepare_payload();
  if (http::is_agent_surface(caller.surface)) r.set(beast_http::field::cache_control, "no-store");
  return r;
}

// The POST: the caller was authorized at admission and waited for its
// body and a permit since, so its token is checked again.
http::Response switch_request_blocking(api::ApiState& state, const std::shared_ptr<ServiceController>& c,
                                       api::Caller& caller, const http::RequestHead& head,
                                       const provider_switch::SwitchRequestInput& input) {
  api::GateHold gate(state);
  if (!api::recheck_caller(state, caller, head) || !caller.token)
    return api::unauthorized_response(state, caller.surface, head);
  if (!c || !c->switches) return unavailable(state, caller, head);
  const stores::DesktopState desktop = c->desktop_state.copy();
  const provider_switch::ReadinessFlags flags = provider_switch::provider_readiness_flags(*c, desktop);
  auto created = provider_switch::create_switch_request(*c->switches, desktop, flags, *caller.token, input,
                                                        [&c] { c->status_channel.mark_changed(); });
  if (!created) return refusal_answer(state, caller, head, created.error());
  return answer_recorded(
      state, caller, head, 202, provider_switch::switch_created_to_json(*created),
      "awaiting_confirmation (" + created->request_id + "): " + created->from_provider + " -> " + created->to_provider);
}

http::Response switch_status_blocking(api::ApiState& state, const std::shared_ptr<ServiceController>& c, http::ApiSurface surface,
                                const http::RequestHead& head, const std::string& id) {
  api::GateHold gate(state);
  auto caller = api::authorize_caller(state, surface, head);
  if (!caller) return std::move(caller.error());
  if (!caller->token) return api::unauthorized_response(state, surface, head);
  if (!c || !c->switches) return unavailable(state, *caller, head);
  auto view = provider_switch::lookup_switch_request(*c->switches, caller->token->id, id);
  if (!view)
    return api::finish_api_response(state, surface, head, 404, json{{"error", "switch request not found"}},
                                    audited(*caller, id));
  return answer_recorded(state, *caller, head, 200, provider_switch::switch_view_to_json(*view), id);
}

http::Response connection_state_blocking(api::ApiState& state, const std::shared_ptr<ServiceController>& c,
                                   http::ApiSurface surface, const http::RequestHead& head) {
  api::GateHold gate(state);
  auto caller = api::authorize_caller(state, surface, head);
  if (!caller) return std::move(caller.error());
  if (!caller->token) return api::unauthorized_response(state, surface, head);
  if (!c || !c->switches) return unavailable(state, *caller, head);
  return api::finish_api_response(state, surface, head, 200, connection_state_response(*c), audited(*caller));
}

}  // namespace

std::optional<provider_switch::SwitchRequestInput> decode_switch_request(const json& v) {
  const json* provider = nullptr;
  const json* port = nullptr;
  const json* reason = nullptr;
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      if (key == "provider") provider = &value;
      else if (key == "https_port") port = &value;
      else if (key == "reason") reason = &value;
      else return std::nullopt;
    }
  } else if (v.is_array() && v.size() == 3) {
    provider = &v[0];
    port = &v[1];
    reason = &v[2];
  } else {
    return std::nullopt;
  }
  if (!provider || !provider->is_string() || !reason || !reason->is_string()) return std::nullopt;
  provider_switch::SwitchRequestInput in{provider->get<std::string>(), std::nullopt, reason->get<std::string>()};
  if (port && !port->is_null()) {
    if (!port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) return std::nullopt;
    in.https_port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  }
  return in;
}

json connection_state_response(ServiceController& c) {
  const stores::DesktopState desktop = c.desktop_state.copy();
  const ServiceStatus status = c.status_channel.get();
  bool approval_enabled = false;
  stores::RemoteApprovalMode mode = desktop.remote_approval_mode;
  bool pin = false;
  if (c.approval) {
    approval_enabled = c.approval->enabled.load();
    mode = c.approval->current_mode();
    pin = console::has_console_pin(*c.approval);
  }
  const provider_switch::ReadinessFlags flags = provider_switch::provider_readiness_flags(c, desktop);
  const stores::TunnelProvider kind = desktop.provider.kind;
  json port = nullptr;
  if (kind != stores::TunnelProvider::cloudflare_named)
    port = status.effective_https_port ? *status.effective_https_port
                                       : *provider_switch::effective_https_port(desktop.provider);
  json v = json::object();
  v["cloudflare_configured"] = flags.cloudflare_configured;
  v["cloudflared_cli_ready"] = flags.cloudflared_cli_ready;
  v["desired_enabled"] = desktop.desired_enabled;
  v["exposure"] = provider_switch::exposure_word(kind);
  v["https_port"] = port;
  v["pending_switch"] = c.switches ? provider_switch::pending_switch_summary(*c.switches) : json(nullptr);
  v["provider"] = provider_switch::switch_provider_word(kind);
  v["remote_approval"] = {{"enabled", approval_enabled}, {"mode", stores::remote_approval_mode_name(mode)}, {"pin_configured", pin}};
  v["tailnet_only"] = kind == stores::TunnelProvider::tailscale_serve;
  v["tailscale_cli_ready"] = flags.tailscale_cli_ready;
  v["tunnel_enabled"] = desktop.desired_enabled && status.funnel_up;
  v["version"] = "1";
  return v;
}

boost::asio::awaitable<http::Response> handle_switch_request(std::shared_ptr<api::ApiState> state, ControllerRef controller,
                                                       http::ApiSurface surface, http::Request& req) {
  auto body_text = std::make_shared<std::string>();
  auto admitted = co_await api::admit_json_request(state, surface, req, kSwitchRequestBodyLimit, body_text);
  if (!admitted) co_return std::move(admitted.error());
  // The value tree keeps the last of a repeated member; the text shows it.
  auto input = ::qv::json::parse_strict(*body_text) ? decode_switch_request(admitted->value) : std::nullopt;
  if (!input)
    co_return api::finish_api_response(*state, surface, req.head, 400, json{{"error", "invalid switch request"}},
                                       audited(admitted->caller));
  auto job = [state, controller = std::move(controller), caller = std::move(admitted->caller), head = req.head,
              input = std::move(*input)]() mutable {
    return switch_request_blocking(*state, controller.lock(), caller, head, input);
  };
  co_return co_await api::run_admitted_job(*state, std::move(job));
}

boost::asio::awaitable<http::Response> handle_switch_status(std::shared_ptr<api::ApiState> state, ControllerRef controller,
                                                      http::ApiSurface surface, http::Request& req) {
  auto it = req.head.params.find("id");
  std::string id = it == req.head.params.end() ? std::string() : it->second;
  auto job = [state, controller = std::move(controller), surface, head = req.head, id = std::move(id)] {
    return switch_status_blocking(*state, controller.lock(), surface, head, id);
  };
  co_return co_await api::run_admitted_job(*state, std::move(job));
}

boost::asio::awaitable<http::Response> handle_connection_state(std::shared_ptr<api::ApiState> state, ControllerRef controller,
                                                         http::ApiSurface surface, http::Request& req) {
  auto job = [state, controller = std::move(controller), surface, head = req.head] {
    return connection_state_blocking(*state, controller.lock(), surface, head);
  };
  co_return co_await api::run_admitted_job(*state, std::move(job));
}

api::RouteInstaller connection_routes(ControllerRef controller) {
  return [controller = std::move(controller)](api::ApiRouters routers, const std::shared_ptr<api::ApiState>& state) {
    using V = beast_http::verb;
    auto bind = [&state, &controller](auto handler) -> http::Handler {
      return [state, controller, handler](http::Request& req) {
        return handler(state, controller, http::ApiSurface::agent, req);
      };
    };
    routers.agent.route(V::get, "/connection", bind(&handle_connection_state))
        .route(V::post, "/connection/switch-request", bind(&handle_switch_request))
        .route(V::get, "/connection/switch-request/{id}", bind(&handle_switch_status));
  };
}

}  // namespace qv::service
