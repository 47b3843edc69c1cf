// Steps the endpoint bodies share: holding the access runtime's request
// gate, answering a failure of the handle layer, reading a request body's
// members, and running a body on the blocking pool under a permit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/base/mutex.h"
#include "core/api/finish.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"
#include "core/base/semaphore.h"
#include "platform/handle.h"
#include "platform/volume.h"

namespace qv::access {
class AccessRuntime;
}  // namespace qv::access

namespace qv::api {

struct ApiState;

// The shared side of the request gate for the life of a body, while the
// access runtime exists, so that token and access changes wait for it.
struct GateHold {
  access::AccessRuntime* runtime;  // the state's attached runtime, or null
  std::shared_lock<SharedMutex> lock;
  explicit GateHold(ApiState& state);
};

// The answer to a failure of the handle layer (file_errors.h), finished
// with the request's root and path.
http::Response file_error_response(ApiState& state, const Caller& caller, const http::RequestHead& head, const std::string& root,
                             const std::string& path, const platform::HandleError& e,
                             std::optional<std::string_view> not_found_text);

// Details of an answer to an authorized request with no root or path.
RequestDetails authed_details(std::optional<std::uint64_t> bytes = std::nullopt);
RequestDetails authed_details(const Caller& caller, std::optional<std::uint64_t> bytes = std::nullopt);

// The string member `key` of a JSON object; `fallback` for a missing
// member, one of another type, or a value that is no object.
std::string string_member_or(const nlohmann::json& value, const char* key, std::string fallback = {});

// The answer's body to a request body with a member not among `known`
// (a misspelt or invented member is never ignored, as a write that
// ignored "mode":"append" would overwrite): {"error": `error`, "message":
// "unknown field `x`, expected one of ..."}. None when every member is
// known or the body is no object.
std::optional<nlohmann::json> unknown_member_refusal(const nlohmann::json& body, std::span<const std::string_view> known,
                                                     std::string_view error);

using EndpointBody = http::Response (*)(ApiState&, http::ApiSurface, const http::RequestHead&);
// An admitted body gets its caller, re-checks it (recheck_caller) after its wait and answers.
using JsonEndpointBody = http::Response (*)(ApiState&, Caller&, const http::RequestHead&, const nlohmann::json&);

// Copies the head into a job and runs `body` under a permit of `pool`.
boost::asio::awaitable<http::Response> run_body(std::shared_ptr<ApiState> state, http::ApiSurface surface, const http::Request& req,
                                          std::shared_ptr<async::AsyncSemaphore> pool, EndpointBody body);

// What a short file body answers: the answer itself, or the step that
// finishes it (writes a raw answer's headers, closes the file: work that
// needs no permit), which run_short_file_body runs once the permit is
// given back, on the request's own thread. A step that is never run still
// closes what it holds when it is dropped.
class ShortFileAnswer {
 public:
  ShortFileAnswer(http::Response answer) : answer_(std::move(answer)) {}  // NOLINT: an answer is a finished one
  explicit ShortFileAnswer(std::move_only_function<http::Response()> finish) : finish_(std::move(finish)) {}
  // The answer, running the finishing step if there is one.
  http::Response finish() &&;

 private:
  std::optional<http::Response> answer_;
  std::move_only_function<http::Response()> finish_;
};

// A short file body: as EndpointBody, with what the handler prepared
// before the permit (the request's parameters) bound into it.
using ShortFileBody = std::function<ShortFileAnswer(ApiState&, http::ApiSurface, const http::RequestHead&)>;

// As run_body, but the body runs under the permit on an io thread, without
// the two hand-offs to the blocking pool and back, when every folder the
// agent surface may name lies on a local file system (agent_roots_are_local):
// a bounded read or listing there is short work. The body runs on the
// request's own thread once the permit is its, or, while it waits at the
// front, on the thread of a holder that has finished its own body, or of a
// request arriving to wait that takes a permit given back meanwhile (a few
// bodies per thread and permit), which saves handing the permit to a
// thread that may not be running. Its audit lines are queued under the permit and the answer waits
// for their commit after the permit is given back. Anything else (the
// legacy surface, a network folder in the policy) goes to the blocking pool
// as run_body does. Either way the answer's finishing step runs after the
// permit is given back (and after the body's request gate), on the
// request's thread; the body must therefore copy into it what it needs
// and hold no lock for it.
boost::asio::awaitable<http::Response> run_short_file_body(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                     const http::Request& req, std::shared_ptr<async::AsyncSemaphore> pool,
                                                     ShortFileBody body);

// True when the access policy names no network folder (a root on a network
// mount or share, or a typed network root); false without a policy. The
// mount answers are taken through `mounts`, which keeps them for the rest
// of the request.
bool agent_roots_are_local(const access::AccessRuntime& runtime, platform::MountPoll& mounts);

// admit_json_request() with `body_limit` (its refusals are the answer),
// then `body` with the admitted value under a permit of `pool`; on the
// agent surface a value that is no object is answered 400 "request body
// must be a JSON object" instead.
boost::asio::awaitable<http::Response> run_admitted_body(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                   http::Request& req, std::uint64_t body_limit,
                                                   std::shared_ptr<async::AsyncSemaphore> pool, JsonEndpointBody body);

}  // namespace qv::api
