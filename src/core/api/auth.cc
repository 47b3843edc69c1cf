#include "core/api/auth.h"

#include <chrono>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/base/digest.h"
#include "core/base/text.h"
#include "core/base/time.h"

namespace qv::api {
namespace {


bool legacy_token_matches(ApiState& state, std::optional<std::string_view> header) {
  // Copied under the lock and compared after it is released.
  std::string token = state.legacy_token();
  if (!header || header->size() <= 6 || !header->starts_with("Bearer ")) return false;
  std::string_view secret = trim_white_space(header->substr(7));
  if (token.empty()) return false;
  return constant_time_equal(secret, token);
}

}  // namespace

unsigned auth_outcome_status(AuthOutcome o) {
  switch (o) {
    case AuthOutcome::authorized: return 200;
    case AuthOutcome::unauthorized: return 401;
    case AuthOutcome::rate_limited: return 429;
    case AuthOutcome::surface_disabled: return 404;
  }
  return 401;
}

std::string_view auth_outcome_error(AuthOutcome o) {
  switch (o) {
    case AuthOutcome::rate_limited: return "rate limit exceeded";
    case AuthOutcome::surface_disabled: return "not found";
    default: return "unauthorized";
  }
}

std::string client_address_text(const http::RequestHead& head) {
  if (!head.peer) return "127.0.0.1";
  if (!head.peer->is_v4()) return head.peer->to_string();
  // Dotted decimal written directly: the library's text goes through the
  // system's general formatter on every request.
  char text[16];
  char* at = text;
  for (unsigned char b : head.peer->to_v4().to_bytes()) {
    if (at != text) *at++ = '.';
    if (b >= 100) *at++ = static_cast<char>('0' + b / 100);
    if (b >= 10) *at++ = static_cast<char>('0' + b / 10 % 10);
    *at++ = static_cast<char>('0' + b % 10);
  }
  return std::string(text, at);
}

std::optional<std::string_view> authorization_header(const http::RequestHead& head) {
  auto v = head.header("authorization");
  if (!v || !is_visible_ascii(*v)) return std::nullopt;
  return v;
}

std::optional<std::string_view> bearer_secret(std::string_view header) {
  if (header.size() <= 6 || !header.starts_with("Bearer ")) return std::nullopt;
  std::string_view s = trim_white_space(header.substr(7));
  if (s.empty()) return std::nullopt;
  return s;
}

std::optional<std::string> agent_credential(const http::RequestHead& head) {
  auto header = authorization_header(head);
  if (!header) return std::nullopt;
  if (header->size() > 6 && header->starts_with("Bearer "))
    return "Bearer " + std::string(trim_white_space(header->substr(7)));
  return std::string(*header);
}

bool track_auth_failure(ApiState& state, std::string_view client) {
  return state.auth_failures.track(client, std::chrono::steady_clock::now(), state.limits.auth_failure_max,
                                   std::chrono::seconds(state.limits.auth_failure_window_secs));
}

std::expected<Caller, AuthOutcome> authorize_request(ApiState& state, http::ApiSurface surface, const http::RequestHead& head) {
  Caller caller{surface, client_address_text(head), std::nullopt};
  auto failed = [&] {
    return std::unexpected(track_auth_failure(state, caller.client) ? AuthOutcome::unauthorized
                                                                    : AuthOutcome::rate_limited);
  };
  if (!http::is_agent_surface(surface) && !state.legacy_api_enabled.load()) {
    return std::unexpected(track_auth_failure(state, caller.client) ? AuthOutcome::surface_disabled
                                                                    : AuthOutcome::rate_limited);
  }
  auto header = authorization_header(head);
  if (!http::is_agent_surface(surface)) {
    if (!legacy_token_matches(state, header)) return failed();
    return caller;
  }

  access::AccessRuntime* runtime = state.attached_access_runtime();
  if (!runtime) return failed();
  // The secret as agent_credential would give it after "Bearer ", without
  // building that text: a header without the prefix, or with an empty
  // secret, matches no token.
  const std::optional<std::string_view> secret = header ? bearer_secret(*header) : std::nullopt;
  if (!secret) return failed();
  const std::string_view now = now_rfc3339_utc_of_thread();
  auto matched = access::match_agent_token_by_secret(*runtime, *secret, now);
  if (!matched) return failed();
  std::optional<stores::AgentTokenRecord>& token = caller.token;
  token = std::move(matched->record);
  runtime->pending_secrets.erase(token->id);
  // Nothing to stamp is no first use: the token has a last-used time.
  const bool first_use = matched->stamp_due && access::note_agent_token_used(*runtime, token->id, now);
  if (const ServiceHooks* hooks = state.attached_service_hooks(); hooks && hooks->agent_verified)
    hooks->agent_verified(first_use);
  return caller;
}

bool recheck_caller(ApiState& state, Caller& caller, const http::RequestHead& head) {
  if (!http::is_agent_surface(caller.surface)) return legacy_token_matches(state, authorization_header(head));
  const access::AccessRuntime* runtime = state.attached_access_runtime();
  if (!runtime || !caller.token) return false;
  auto current = access::find_enabled_agent_token(*runtime, caller.token->id);
  if (!current || !constant_time_equal(current->token_digest, caller.token->token_digest)) return false;
  caller.token = std::move(*current);
  return true;
}

}  // namespace qv::api
