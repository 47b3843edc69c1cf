#include "core/api/endpoints/exec.h"

#include <charconv>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "core/access/access_runtime.h"
#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/auth.h"
#include "core/api/endpoint_support.h"
#include "core/api/finish.h"
#include "core/http/query.h"
#include "core/base/blocking.h"
#include "core/exec/exec_request.h"
#include "core/exec/job_view.h"
#include "core/exec/submission.h"

namespace qv::api {

namespace asio = boost::asio;

namespace {

http::Response finish_authed(ApiState& state, const Caller& caller, const http::RequestHead& head, unsigned status,
                       const nlohmann::json& body, std::optional<std::string> path = std::nullopt) {
  RequestDetails d = authed_details(caller);
  d.path = std::move(path);
  return finish_api_response(state, caller.surface, head, status, body, d);
}

// The one answer of every exec route while command execution is off or
// has no runtime.
http::Response exec_disabled_response(ApiState& state, const Caller& caller, const http::RequestHead& head) {
  static const nlohmann::json body = {{"error", "exec_disabled"}, {"message", "command execution is disabled"}};
  return finish_authed(state, caller, head, 403, body);
}

// The caller re-checked after its wait, holding the current token record;
// false when its token was revoked meanwhile or it has none.
bool caller_still_holds_token(ApiState& state, Caller& caller, const http::RequestHead& head) {
  return http::is_agent_surface(caller.surface) && recheck_caller(state, caller, head) && caller.token;
}

http::Response submit_error_response(ApiState& state, const Caller& caller, const http::RequestHead& head,
                               const exec::ExecSubmitError& e) {
  using K = exec::ExecSubmitError::Kind;
  switch (e.kind) {
    case K::exec_disabled: return exec_disabled_response(state, caller, head);
    case K::bad_request: return finish_authed(state, caller, head, 400, {{"error", e.text}});
    case K::forbidden: return finish_authed(state, caller, head, 403, {{"error", e.text}});
    case K::too_many_running:
      return finish_authed(state, caller, head, 429, {{"error", "too many commands running; retry shortly"}});
    case K::too_many_pending:
      return finish_authed(state, caller, head, 429,
                           {{"error", "too many pending approvals; wait for approval or expiry"}});
  }
  return finish_authed(state, caller, head, 500, {{"error", "file service unavailable"}});
}

// Who the POST's short wait waits for.
struct WaitFor {
  std::string token_id;
  std::string job_id;
};

struct SubmitAnswer {
  http::Response response;
  std::optional<WaitFor> wait;
};

SubmitAnswer exec_endpoint_blocking(ApiState& state, Caller& caller, const http::RequestHead& head,
                                    const exec::ExecRequest& request, std::shared_ptr<exec::ExecRuntime> exec) {
  GateHold gate(state);
  if (!gate.runtime || !caller_still_holds_token(state, caller, head))
    return {unauthorized_response(state, caller.surface, head), std::nullopt};
  const stores::AgentTokenRecord& token = *caller.token;
  auto submitted = exec::submit_exec(exec, caller.client, token, request);
  if (!submitted) return {submit_error_response(state, caller, head, submitted.error()), std::nullopt};
  std::optional<WaitFor> wait;
  if (submitted->view.status == exec::ExecJobStatus::running && request.wait_ms.value_or(1) != 0)
    wait = WaitFor{token.id, submitted->view.job_id};
  return {exec_result_response(submitted->http_status, submitted->view), std::move(wait)};
}

// The short wait on the job's completion signal, then its state.
std::optional<http::Response> wait_for_submitted_job(std::optional<std::uint64_t> wait_ms, const WaitFor& w,
                                               exec::ExecRuntime& exec) {
  const std::uint64_t wait = wait_ms ? std::min(*wait_ms, kSubmitWaitMaxMs) : kSubmitWaitDefaultMs;
  if (wait != 0)
    if (auto done = exec::exec_job_stop_event(exec, w.token_id, w.job_id))
      done->wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(wait));
  auto view = exec::exec_job_status(exec, w.token_id, w.job_id);
  if (!view) return std::nullopt;
  return exec_result_response(exec::exec_job_status_is_live(view->status) ? 202 : 200, *view);
}

// What the status endpoint's blocking step hands back for the wait.
struct JobState {
  exec::ExecJobSubscription sub;
  std::shared_ptr<exec::ExecRuntime> exec;
  Caller caller;
};
using StatusStep = std::variant<http::Response, JobState>;

StatusStep get_exec_job_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head,
                                 const std::string& job_id) {
  GateHold gate(state);
  auto caller = authorize_caller(state, surface, head);
  if (!caller) return std::move(caller.error());
  if (!caller->token) return unauthorized_response(state, surface, head);
  auto exec = state.exec_runtime();
  if (!exec) return exec_disabled_response(state, *caller, head);
  auto sub = exec::subscribe_exec_job(*exec, job_id, caller->token->id);
  if (!sub) return finish_authed(state, *caller, head, 404, {{"error", "job not found"}});
  return JobState{std::move(*sub), std::move(exec), std::move(*caller)};
}

// Waits on a change channel without holding a thread.
asio::awaitable<WatchWait> wait_for_change(WatchSignal& signal, std::uint64_t seen,
                                           std::chrono::steady_clock::duration timeout) {
  auto ex = co_await asio::this_coro::executor;
  // A named initiation (g++ 12, see docs/architecture.md).
  auto initiation = [&signal, seen, timeout, ex](auto handler) {
    signal.wait_async(seen, timeout, ex, [h = std::move(handler), ex](WatchWait r) mutable {
      asio::post(ex, [h = std::move(h), r]() mutable { h(r); });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(WatchWait)>(std::move(initiation),
                                                                                         asio::use_awaitable);
}

// A finished answer made on the blocking pool under a permit of the
// file-service pool.
asio::awaitable<http::Response> answer_under_permit(ApiState& state, BlockingJob job) {
  return run_with_permit(state.file_service_semaphore, std::move(job));
}

}  // namespace

http::Response exec_result_response(unsigned status, const exec::ExecJobView& view) {
  http::Response res{static_cast<beast_http::status>(status), 11};
  res.set(beast_http::field::content_type, "application/json; charset=utf-8");
  res.set(beast_http::field::cache_control, "no-store");
  res.body() = exec::exec_job_result_json(view).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return res;
}

std::uint64_t status_wait_ms(const std::optional<std::string>& query) {
  const http::QueryMap q = http::parse_query(query);
  auto it = q.find("wait_ms");
  if (it == q.end()) return 0;
  std::string_view text = it->second;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return std::min(v, kStatusWaitMaxMs);
}

asio::awaitable<http::Response> exec_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                             http::Request& req) {
  auto body_text = std::make_shared<std::string>();
  auto admitted = co_await admit_json_request(state, surface, req, kExecBodyLimit, body_text);
  if (!admitted) co_return std::move(admitted.error());
  const http::RequestHead head = req.head;
  Caller caller = std::move(admitted->caller);
  auto request = exec::read_exec_request(*body_text);
  if (!request) {
    auto answer = [state, caller, head, why = request.error()] {
      return finish_authed(*state, caller, head, 400, {{"error", "invalid exec request"}, {"message", why}});
    };
    co_return co_await run_admitted_job(*state, std::move(answer));
  }
  auto exec = state->exec_runtime();
  if (!exec) {
    auto answer = [state, caller, head] { return exec_disabled_response(*state, caller, head); };
    co_return co_await run_admitted_job(*state, std::move(answer));
  }
  auto permit = co_await state->file_operation_semaphore->acquire();
  if (!permit) co_return file_service_unavailable();
  auto step = [state, caller, head, r = *request, exec, p = std::move(*permit)]() mutable {
    SubmitAnswer a = exec_endpoint_blocking(*state, caller, head, r, exec);
    p.release();
    return a;
  };
  auto submitted = co_await async::run_blocking(std::move(step));
  if (!submitted) co_return file_service_unavailable();
  if (!submitted->wait) co_return std::move(submitted->response);
  auto wait = [wait_ms = request->wait_ms, w = *submitted->wait, exec] {
    return wait_for_submitted_job(wait_ms, w, *exec);
  };
  auto waited = co_await async::run_blocking(std::move(wait));
  if (waited && *waited) co_return std::move(**waited);
  co_return std::move(submitted->response);
}

asio::awaitable<http::Response> get_exec_job_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                     http::Request& req) {
  const http::RequestHead head = req.head;
  const std::string job_id = head.params.count("job_id") ? head.params.at("job_id") : std::string();
  const std::uint64_t wait = status_wait_ms(head.query);
  auto permit = co_await state->file_service_semaphore->acquire();
  if (!permit) co_return file_service_unavailable();
  auto step = [state, surface, head, job_id, p = std::move(*permit)]() mutable {
    StatusStep s = get_exec_job_blocking(*state, surface, head, job_id);
    p.release();
    return s;
  };
  auto stepped = co_await async::run_blocking(std::move(step));
  if (!stepped) co_return file_service_unavailable();
  if (auto* answer = std::get_if<http::Response>(&*stepped)) co_return std::move(*answer);
  JobState job = std::get<JobState>(std::move(*stepped));
  auto final_answer = [&] { return exec_result_response(200, job.sub.view); };
  if (wait == 0 || !exec::exec_job_status_is_live(job.sub.view.status)) co_return final_answer();

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait);
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) co_return final_answer();
    auto sleep_until = deadline;
    if (job.sub.view.status == exec::ExecJobStatus::awaiting_approval && job.sub.approval_deadline) {
      const auto after_expiry = std::max(*job.sub.approval_deadline, now) + std::chrono::milliseconds(15);
      if (after_expiry < sleep_until) sleep_until = after_expiry;
    }
    const WatchWait woke = co_await wait_for_change(*job.sub.channel, job.sub.seen, sleep_until - now);
    if (!caller_still_holds_token(*state, job.caller, head)) {
      auto answer = [state, surface, head] { return unauthorized_response(*state, surface, head); };
      co_return co_await answer_under_permit(*state, std::move(answer));
    }
    auto view = exec::exec_job_status(*job.exec, job.caller.token->id, job_id);
    if (!view) {
      auto answer = [state, caller = job.caller, head] {
        return finish_authed(*state, caller, head, 404, {{"error", "job not found"}});
      };
      co_return co_await answer_under_permit(*state, std::move(answer));
    }
    job.sub.view = std::move(*view);
    job.sub.seen = woke.version;
    {
      auto st = job.exec->lock();
      auto it = st->jobs.find(job_id);
      job.sub.approval_deadline = it != st->jobs.end() ? it->second.approval_deadline : std::nullopt;
    }
    if (woke.status != WatchStatus::changed) co_return final_answer();
    if (!exec::exec_job_status_is_live(job.sub.view.status)) co_return final_answer();
  }
}

asio::awaitable<http::Response> cancel_exec_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                    http::Request& req) {
  const std::string job_id = req.head.params.count("job_id") ? req.head.params.at("job_id") : std::string();
  auto admitted = co_await admit_json_request(state, surface, req, kCancelBodyLimit);
  if (!admitted) co_return std::move(admitted.error());
  const http::RequestHead head = req.head;
  auto step = [state, surface, head, job_id, caller = std::move(admitted->caller)]() mutable -> http::Response {
    GateHold gate(*state);
    if (!gate.runtime || !caller_still_holds_token(*state, caller, head))
      return unauthorized_response(*state, surface, head);
    auto exec = state->exec_runtime();
    if (!exec) return exec_disabled_response(*state, caller, head);
    auto view = exec::cancel_exec_job(*exec, caller.token->id, job_id);
    if (!view) return finish_authed(*state, caller, head, 404, {{"error", "job not found"}}, job_id);
    RequestDetails d = authed_details(caller);
    d.path = job_id;
    record_api_request(*state, surface, head, 200, d, std::nullopt);
    return exec_result_response(200, *view);
  };
  co_return co_await answer_under_permit(*state, std::move(step));
}

}  // namespace qv::api
