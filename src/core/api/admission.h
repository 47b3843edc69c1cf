// The first steps every handler shares: bounding how many blocking jobs
// run at once, running a job on the blocking pool, and admitting a JSON
// request (authorization, then its bounded body).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/api/auth.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"
#include "core/base/semaphore.h"

namespace qv::api {

struct ApiState;

// The answer when no permit or no job result is to be had; it is not
// counted, audited or marked no-store.
Response file_service_unavailable();

using BlockingJob = std::function<Response()>;

// Waits (in arrival order, without a time limit) for a permit of `pool`,
// then runs `job` on the blocking pool holding it; the permit is given
// back as soon as the job returns, before its answer travels on.
boost::asio::awaitable<Response> run_with_permit(std::shared_ptr<async::AsyncSemaphore> pool, BlockingJob job);

// run_with_permit() on the file-service pool.
boost::asio::awaitable<Response> run_admitted_job(ApiState& state, BlockingJob job);

// Admitted: the caller and the request's JSON value (an empty body stands
// for {}). Refused: the finished answer (401, 429 or 404 before the body
// is read; 413 "payload too large" for a body over `body_limit` bytes or
// one that cannot be read; 503 "server busy" when the bodies in progress
// hold all the server allows them; 400 "invalid json").
struct Admitted {
  Caller caller;
  nlohmann::json value;
};
using Admission = std::expected<Admitted, Response>;

// `body_text`, when given, receives the body as read (for readers that
// must see what the value tree hides, such as a repeated member).
boost::asio::awaitable<Admission> admit_json_request(std::shared_ptr<ApiState> state, ApiSurface surface,
                                                     Request& request, std::uint64_t body_limit,
                                                     std::shared_ptr<std::string> body_text = nullptr);

}  // namespace qv::api
