#include "core/api/endpoint_support.h"

#include "core/access/access_runtime.h"
#include "core/api/admission.h"
#include "core/api/api_state.h"
#include "core/api/file_errors.h"
#include "core/api/finish.h"
#include "core/base/blocking.h"
#include "core/base/wait_for_call.h"
#include "core/files/guard.h"
#include "core/stores/log_store.h"

#include <exception>
#include <functional>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qv::api {

GateHold::GateHold(ApiState& state) : runtime(state.attached_access_runtime()) {
  if (runtime) lock = std::shared_lock(runtime->request_gate);
}

http::Response file_error_response(ApiState& state, const Caller& caller, const http::RequestHead& head, const std::string& root,
                             const std::string& path, const platform::HandleError& e,
                             std::optional<std::string_view> not_found_text) {
  FileErrorAnswer a = file_error_answer(e, not_found_text);
  RequestDetails d = authed_details(caller);
  d.root = root;
  d.path = path;
  return finish_api_response(state, caller.surface, head, a.status, nlohmann::json{{"error", a.error}}, d);
}

RequestDetails authed_details(std::optional<std::uint64_t> bytes) {
  RequestDetails d;
  d.authed = true;
  d.bytes = bytes;
  return d;
}

RequestDetails authed_details(const Caller& caller, std::optional<std::uint64_t> bytes) {
  RequestDetails d = authed_details(bytes);
  d.caller = &caller;
  return d;
}

std::string string_member_or(const nlohmann::json& value, const char* key, std::string fallback) {
  if (!value.is_object()) return fallback;
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : fallback;
}

boost::asio::awaitable<http::Response> run_body(std::shared_ptr<ApiState> state, http::ApiSurface surface, const http::Request& req,
                                          std::shared_ptr<async::AsyncSemaphore> pool, EndpointBody body) {
  auto job = [state, surface, head = req.head, body] { return body(*state, surface, head); };
  co_return co_await run_with_permit(std::move(pool), std::move(job));
}

namespace {

namespace asio = boost::asio;

// Resumes once every line is committed; the thread serves other work
// meanwhile. The lines wait one turn of this thread's queue, so that what
// the thread and the others queue meanwhile goes into the same file write,
// and are then committed here unless a writer is committing already: a
// commit this request scheduled, or any commit nobody is making yet. Only
// lines a committer is writing at that moment are waited for: watched for
// about one commit's time, then resumed by that committer; lines another
// request's commit wrote during the turn need no wake-up at all.
asio::awaitable<void> wait_committed(stores::DeferredLogLines lines) {
  const auto ex = co_await asio::this_coro::executor;
  std::vector<stores::LogCommitTask> tasks;
  const stores::LogCommitScheduler keep = [&tasks](stores::LogCommitTask task) { tasks.push_back(std::move(task)); };
  if (lines.settle_soon(keep)) co_return;
  // A task dropped unrun (the frame destroyed during the turn) commits.
  co_await asio::post(ex, asio::use_awaitable);
  for (stores::LogCommitTask& task : tasks) task();
  tasks.clear();
  if (lines.settle() || lines.watch()) co_return;
  auto start = [&lines](async::Resume<> resume) { lines.on_committed(std::move(resume)); };
  co_await async::wait_for_call<>(std::move(start));
}

// What a body leaves its request: the answer (or the failure it threw)
// and the audit lines it queued.
struct BodyOutcome {
  std::optional<ShortFileAnswer> answer;
  std::exception_ptr failure;
  stores::DeferredLogLines lines;
};

// Runs a body with its audit lines deferred; never throws.
void run_deferred(BodyOutcome& out, ApiState& state, http::ApiSurface surface, const http::RequestHead& head,
                  const ShortFileBody& body) noexcept {
  stores::LogCommitDeferral deferral;
  try {
    out.answer.emplace(body(state, surface, head));
  } catch (...) {
    out.failure = std::current_exception();
  }
  out.lines = deferral.finish();
}

// The body's answer finished (its step run, what it held dropped), or
// none with `failure` set when the body or its step threw.
std::optional<http::Response> finish_outcome(BodyOutcome& out) noexcept {
  std::optional<http::Response> answer;
  if (out.failure) return answer;
  try {
    answer.emplace(std::move(*out.answer).finish());
  } catch (...) {
    out.failure = std::current_exception();
  }
  out.answer.reset();
  return answer;
}

// run_body for a short file body: on the blocking pool under a permit,
// its finishing step back on the request's thread.
asio::awaitable<http::Response> run_short_body_on_pool(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                       const http::Request& req,
                                                       std::shared_ptr<async::AsyncSemaphore> pool, ShortFileBody body) {
  // The job owns copies of what it reads: it may outlive this frame.
  auto job = [state, surface, head = req.head, body = std::move(body)] { return body(*state, surface, head); };
  ShortFileAnswer answer = co_await run_holding_permit(std::move(pool), std::move(job));
  co_return std::move(answer).finish();
}

// The waiting bodies a thread runs under a permit before it gives the
// permit back: a holder after its own body, or a thread that took a permit
// left free for the front waiter (its own body among them when its turn
// comes). Each saves a hand-off of the permit to another thread; the bound
// keeps the thread's own answer and connections from waiting long.
constexpr std::size_t kServedPerHolder = 3;

}  // namespace

bool agent_roots_are_local(const access::AccessRuntime& runtime, platform::MountPoll& mounts) {
  platform::MountPollScope in_use(mounts);
  auto st = runtime.state.read();
  if (!st->policy) return false;
  if (!st->policy->network_roots.empty()) return false;
  for (const auto& [alias, folder] : st->policy->roots)
    if (files::is_network_folder(folder)) return false;
  return true;
}

http::Response ShortFileAnswer::finish() && {
  if (finish_) return finish_();
  return std::move(*answer_);
}

boost::asio::awaitable<http::Response> run_short_file_body(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                     const http::Request& req, std::shared_ptr<async::AsyncSemaphore> pool,
                                                     ShortFileBody body) {
  const access::AccessRuntime* runtime = state->attached_access_runtime();
  // The request's one look at the mount table: the body's guard reuses it.
  platform::MountPoll mounts;
  if (!http::is_agent_surface(surface) || !runtime || !agent_roots_are_local(*runtime, mounts))
    co_return co_await run_short_body_on_pool(std::move(state), surface, req, std::move(pool), std::move(body));
  // The permit covers the file work; the audit line is queued inside it
  // (its order fixed) and the answer waits for its commit outside it. A
  // holder may run this body for us (on its thread, under its permit) while
  // we wait: the request and the frame outlive the wait.
  BodyOutcome outcome;
  ApiState* st = state.get();
  const http::RequestHead* head = &req.head;
  const ShortFileBody* run = &body;
  std::function<void()> job = [&outcome, &mounts, st, surface, head, run] {
    platform::MountPollScope in_use(mounts);
    run_deferred(outcome, *st, surface, *head, *run);
  };
  std::optional<async::Permit> permit;
  const auto turn = co_await pool->acquire_or_serve(std::move(job), permit, kServedPerHolder);
  if (turn == async::AsyncSemaphore::Turn::closed) co_return file_service_unavailable();
  if (turn == async::AsyncSemaphore::Turn::granted) {
    // The guard's lookups close after the permit is given back.
    platform::LookupCloses lookup_closes;
    {
      platform::MountPollScope in_use(mounts);
      run_deferred(outcome, *st, surface, *head, body);
    }
    async::AsyncSemaphore::Served served;
    for (std::size_t i = 0; i < kServedPerHolder && pool->serve_next(served); ++i) {
    }
    // Given back from this running thread: a permit left for the front
    // waiter is told here rather than on a thread that may be asleep. The
    // waiters served meanwhile are resumed after it.
    auto here = co_await asio::this_coro::executor;
    permit->release(here);
    served.resume();
  }
  // The permit is given back: finish the answer (its headers, the file's
  // close) while the audit lines commit, then wait for them. A failed body
  // has no answer to finish; a finishing step that throws fails the request
  // as a failed body does, after its audit line is committed.
  std::optional<http::Response> answer = finish_outcome(outcome);
  co_await wait_committed(std::move(outcome.lines));
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  co_return std::move(*answer);
}

boost::asio::awaitable<http::Response> run_admitted_body(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                   http::Request& req, std::uint64_t body_limit,
                                                   std::shared_ptr<async::AsyncSemaphore> pool, JsonEndpointBody body) {
  auto admitted = co_await admit_json_request(state, surface, req, body_limit);
  if (!admitted) co_return std::move(admitted.error());
  auto job = [state, head = req.head, admitted = std::move(*admitted), body]() mutable {
    // An array or a bare value would pass as a body without its members.
    if (http::is_agent_surface(admitted.caller.surface) && !admitted.value.is_object())
      return finish_api_response(*state, admitted.caller.surface, head, 400,
                                 nlohmann::json{{"error", "request body must be a JSON object"}},
                                 authed_details(admitted.caller));
    return body(*state, admitted.caller, head, admitted.value);
  };
  co_return co_await run_with_permit(std::move(pool), std::move(job));
}

}  // namespace qv::api
