/*
 * Takes a request from authorization through its body to parsed JSON, collecting any refusal in
 * `status`, `error` and `detail` instead of answering on the spot. A single exit then builds the
 * refusal as a blocking job under a file-service permit, so all refusals take the same path.
 */
#include "core/api/admission.h"

#include "core/api/auth.h"
#include "core/api/finish.h"
#include "core/api/stats.h"
#include "core/base/flat_json.h"
#include "core/base/blocking.h"
#include "core/api/api_state.h"

namespace qv::api {

nlohmann::json too_large_detail(std::string_view what, std::uint64_t limit) {
  return nlohmann::json{{"limit_bytes", limit},
                        {"message", std::string(what) + " may hold at most " + std::to_string(limit) + " bytes"}};
}

http::Response file_service_unavailable() {
  return json_response(nlohmann::json{{"error", "file service unavailable"}}, 500);
}

boost::asio::awaitable<http::Response> run_with_permit(std::shared_ptr<async::AsyncSemaphore> pool, BlockingJob job) {
  return run_holding_permit(std::move(pool), std::move(job));
}

// Not a coroutine itself: the pool pointer is copied during the call, so the returned awaitable
// does not rely on the `state` reference.
boost::asio::awaitable<http::Response> run_admitted_job(ApiState& state, BlockingJob job) {
  return run_with_permit(state.file_service_semaphore, std::move(job));
}

boost::asio::awaitable<Admission> admit_json_request(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                     http::Request& request, std::uint64_t body_limit,
                                                     std::shared_ptr<std::string> body_text) {
  const http::RequestHead& head = request.head;
  auto caller = authorize_request(*state, surface, head);
  record_auth_attempt(state->stats, caller.has_value(), true);

  // Zero means not refused; each refusal below sets a status, and the final check relies on that.
  unsigned status = 0;
  std::string error;
  nlohmann::json detail = nlohmann::json::object();  // members beside `error`
  const bool authed = caller.has_value();
  nlohmann::json value = nlohmann::json::object();
  if (!caller) {
    status = auth_outcome_status(caller.error());
    error = auth_outcome_error(caller.error());
  } else {
    auto body = co_await request.body->read(body_limit);
    if (!body && body.error() == http::BodyError::busy) {
      status = 503;
      error = "server busy";
    } else if (!body) {
      status = 413;
      error = "payload too large";
      // Only a body over the limit gets the limit details; another read failure gives the same 413
      // without them.
      if (body.error() == http::BodyError::too_large) detail = too_large_detail("the request body", body_limit);
    } else if (!body->empty()) {
      // Filled before parsing, so the text is there even when the answer is "invalid json". An
      // empty body leaves it untouched.
      if (body_text) *body_text = *body;
      // The usual body (string members) without the library's byte-by-byte
      // lexer, a file's text keeping the body's buffer; anything else is the
      // library's to read or refuse (the text is then as it was read).
      if (auto flat = json::parse_flat_object(*body)) value = std::move(*flat);
      else value = nlohmann::json::parse(*body, nullptr, false);
      // The parser is called with exceptions off, so malformed text arrives here as a discarded
      // value.
      if (value.is_discarded()) {
        status = 400;
        error = "invalid json";
      }
    }
  }
  if (status == 0) co_return Admitted{std::move(*caller), std::move(value)};
  // Refusals are counted and audited like every other answer.
  std::optional<Caller> known;
  if (caller) known = std::move(*caller);
  // Everything is captured by value because the job runs on the blocking pool. `d.caller` points
  // at the job's own `known`, which lives until the answer is finished.
  auto answer_failure = [state, surface, head, status, error, detail = std::move(detail), authed,
                         known = std::move(known)]() mutable {
    RequestDetails d;
    d.authed = authed;
    if (known) d.caller = &*known;
    detail["error"] = error;
    return finish_api_response(*state, surface, head, status, std::move(detail), d);
  };
  co_return std::unexpected(co_await run_admitted_job(*state, std::move(answer_failure)));
}

}  // namespace qv::api
