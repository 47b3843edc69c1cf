#include "core/api/endpoints/legacy.h"

#include <mutex>
#include <shared_mutex>

#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/file_access_view.h"
#include "core/api/finish.h"
#include "core/api/stats.h"
#include "core/stores/redact.h"
#include "core/stores/atomic_write.h"
#include "core/base/secrets.h"
#include "core/base/time.h"

namespace qv::api {

using nlohmann::json;

bool is_compact_health_query(const std::optional<std::string>& query) {
  if (!query) return false;
  std::string_view rest = *query;
  for (;;) {
    const std::size_t amp = rest.find('&');
    if (rest.substr(0, amp) == "compact=1") return true;
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

http::Response root_status_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head) {
  http::Response r;
  if (track_auth_failure(state, client_address_text(head))) {
    // Counted as a request, neither authorized nor failed.
    state.stats.total.fetch_add(1);
    stamp_last_request(state.stats);
    r = finish_api_response(state, surface, head, 200, json{{"ok", true}});
  } else {
    record_auth_attempt(state.stats, false, true);
    r = finish_api_response(state, surface, head, 429, json{{"error", "rate limit exceeded"}});
  }
  r.set(beast_http::field::cache_control, "no-store");
  return r;
}

http::Response legacy_health_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head) {
  if (auto caller = authorize_caller(state, surface, head); !caller) return std::move(caller.error());
  GateHold gate(state);
  if (is_compact_health_query(head.query))
    return finish_api_response(state, surface, head, 200,
                               json{{"ok", true}, {"version", kLegacyProtocolVersion}}, authed_details());
  const stores::BridgeConfig view = current_file_access_view(state);
  std::vector<std::string> aliases;
  for (const auto& [alias, folder] : view.roots) aliases.push_back(alias);
  return finish_api_response(state, surface, head, 200,
                             json{{"ok", true},
                                  {"read_only", view.read_only},
                                  {"roots", json_string_array(aliases)},
                                  {"version", kLegacyProtocolVersion}},
                             authed_details());
}

http::Response rotate_legacy_token_blocking(ApiState& state, Caller& caller, const http::RequestHead& head) {
  const http::ApiSurface surface = caller.surface;
  // Waits for the legacy writes and folder creations that run now.
  std::unique_lock gate(state.legacy_token_gate);
  if (!recheck_caller(state, caller, head)) return unauthorized_response(state, surface, head);
  std::string token = generate_random_token();
  if (!stores::write_file_atomic(state.token_path, token))
    return finish_api_response(state, surface, head, 500, json{{"error", localized_text(kTokenSaveFailed)}},
                               authed_details());
  // Masked in the logs before it can be used anywhere.
  if (state.audit_log) stores::register_log_secret(*state.audit_log, token);
  if (auto runtime_log = state.runtime_log()) stores::register_log_secret(*runtime_log, token);
  state.set_legacy_token(std::move(token));
  return finish_api_response(state, surface, head, 200, json{{"ok", true}}, authed_details());
}

boost::asio::awaitable<http::Response> root_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                    http::Request& req) {
  auto job = [state, surface, head = req.head] { return root_status_blocking(*state, surface, head); };
  co_return co_await run_admitted_job(*state, std::move(job));
}

boost::asio::awaitable<http::Response> legacy_health_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                             http::Request& req) {
  auto job = [state, surface, head = req.head] { return legacy_health_blocking(*state, surface, head); };
  co_return co_await run_admitted_job(*state, std::move(job));
}

boost::asio::awaitable<http::Response> rotate_token_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                            http::Request& req) {
  auto admitted = co_await admit_json_request(state, surface, req, kRotateTokenBodyLimit);
  if (!admitted) co_return std::move(admitted.error());
  auto job = [state, caller = std::move(admitted->caller), head = req.head]() mutable {
    return rotate_legacy_token_blocking(*state, caller, head);
  };
  auto pool = state->file_operation_semaphore;
  co_return co_await run_with_permit(std::move(pool), std::move(job));
}

}  // namespace qv::api
