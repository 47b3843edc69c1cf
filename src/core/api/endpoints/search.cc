#include "core/api/endpoints/search.h"

#include <shared_mutex>

#include "core/access/access_runtime.h"
#include "core/access/authorize.h"
#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/finish.h"
#include "core/search/request.h"
#include "core/search/search_task.h"

namespace qv::api {

using namespace search;

namespace {

using nlohmann::json;

// `message`, when not empty, says what was wrong with the request.
http::Response error_answer(ApiState& state, const api::Caller& caller, const http::RequestHead& head,
                           SearchErrorKind kind, std::string message = {},
                           const std::optional<std::string>& root = std::nullopt) {
  RequestDetails d;
  d.authed = kind != SearchErrorKind::unauthorized;
  if (d.authed) d.caller = &caller;
  json body{{"error", search_error_text(kind)}};
  // A named root whose folder vanished is left out of the usable roots: it
  // reads as unknown, or as no access at all when it was the only one.
  if (kind == SearchErrorKind::unknown_root || kind == SearchErrorKind::access_denied) {
    auto runtime = state.access_runtime();
    auto missing = runtime && root ? access::missing_root_folder_message(*runtime, *root) : std::nullopt;
    if (missing) message = std::move(*missing);
    else if (kind == SearchErrorKind::unknown_root) message = "unknown root; GET /agent/v1/roots lists the roots of this token";
  }
  if (!message.empty()) body["message"] = std::move(message);
  return api::finish_api_response(state, caller.surface, head, static_cast<unsigned>(search_error_status(kind)), body,
                                  d);
}

// An answer decided before any search ran, written on the blocking pool.
boost::asio::awaitable<http::Response> early_answer(std::shared_ptr<ApiState> state, api::Caller caller,
                                                   const http::RequestHead& head, SearchErrorKind kind,
                                                   std::string message = {}) {
  // Named before the call: g++ 12 mishandles a lambda temporary passed to
  // a coroutine's by-value parameter.
  api::BlockingJob job = [state, caller = std::move(caller), head, kind, message = std::move(message)] {
    return error_answer(*state, caller, head, kind, message);
  };
  co_return co_await api::run_admitted_job(*state, std::move(job));
}

}  // namespace

http::Response search_blocking(const search::SearchResult<search::IndexPage>& result, ApiState& state,
                              api::Caller& caller, const http::RequestHead& head,
                              const std::shared_ptr<std::atomic<bool>>& generation,
                              std::chrono::steady_clock::time_point started, const std::optional<std::string>& root) {
  const http::ApiSurface surface = caller.surface;
  auto runtime = state.access_runtime();
  std::shared_lock<SharedMutex> gate;
  if (runtime) gate = std::shared_lock(runtime->request_gate);
  if (!api::recheck_caller(state, caller, head)) return api::unauthorized_response(state, surface, head);
  if (generation && generation->load()) return error_answer(state, caller, head, SearchErrorKind::access_changed);
  if (!result) return error_answer(state, caller, head, result.error(), {}, root);

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  RequestDetails d = api::authed_details(caller);
  d.search = RequestDetails::Search{result->backend, static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()))};
  api::record_api_request(state, surface, head, 200, d, std::nullopt);

  http::Response r{beast_http::status::ok, head.version};
  r.set(beast_http::field::content_type, "application/json; charset=utf-8");
  if (http::is_agent_surface(surface)) r.set(beast_http::field::cache_control, "no-store");
  r.body() = serialize_search_response(*result);
  r.prepare_payload();
  return r;
}

boost::asio::awaitable<http::Response> search_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                     http::Request& req) {
  const auto started = std::chrono::steady_clock::now();
  auto admitted = co_await api::admit_json_request(state, surface, req, kSearchBodyLimit);
  if (!admitted) co_return std::move(admitted.error());
  const http::RequestHead head = req.head;
  std::string why;
  auto request = parse_search_request(admitted->value, &why);
  if (!request)
    co_return co_await early_answer(state, admitted->caller, head, SearchErrorKind::invalid_request, std::move(why));
  auto runtime = state->access_runtime();
  if (!runtime) co_return co_await early_answer(state, admitted->caller, head, SearchErrorKind::unauthorized);

  std::shared_ptr<std::atomic<bool>> generation = runtime->state.read()->generation;
  std::optional<std::string> root = request->root;
  SearchResult<IndexPage> result = search_error(SearchErrorKind::unauthorized);
  if (admitted->caller.token) {
    // The search re-checks its own copy of the caller: it may outlive
    // this request.
    search::SearchCaller who{admitted->caller.token,
                             [state, caller = admitted->caller, head]() mutable -> std::optional<stores::AgentTokenRecord> {
                               if (!api::recheck_caller(*state, caller, head)) return std::nullopt;
                               return caller.token;
                             }};
    result = co_await spawn_search_task(std::move(*request), std::move(who), runtime);
  }

  api::BlockingJob job = [state, caller = std::move(admitted->caller), head, result = std::move(result), generation,
                          started, root = std::move(root)]() mutable {
    return search_blocking(result, *state, caller, head, generation, started, root);
  };
  co_return co_await api::run_admitted_job(*state, std::move(job));
}

}  // namespace qv::api
