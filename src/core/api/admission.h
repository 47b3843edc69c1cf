// The first steps every handler shares: bounding how many blocking jobs
// run at once, running a job on the blocking pool, and admitting a JSON
// request (authorization, then its bounded body).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/api/auth.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"
#include "core/base/blocking.h"
#include "core/base/semaphore.h"

namespace qv::api {

struct ApiState;

// The answer when no permit or no job result is to be had; it is not
// counted, audited or marked no-store.
http::Response file_service_unavailable();

// Waits (in arrival order, without a time limit) for a permit of `pool`,
// then runs `job` on the blocking pool holding it; the permit is given
// back as soon as the job returns, before its result travels on. The
// result is made from file_service_unavailable() when the semaphore is
// closed or the job threw.
template <class F, class R = async::BlockingResult<F>>
boost::asio::awaitable<R> run_holding_permit(std::shared_ptr<async::AsyncSemaphore> pool, F job) {
  auto permit = co_await pool->acquire();
  if (!permit) co_return R(file_service_unavailable());
  // Named before the co_await (see run_blocking on g++ 12).
  auto run = [p = std::move(*permit), job = std::move(job)]() mutable {
    R r = job();
    p.release();
    return r;
  };
  auto result = co_await async::run_blocking(std::move(run));
  if (!result) co_return R(file_service_unavailable());
  co_return std::move(*result);
}

using BlockingJob = std::function<http::Response()>;

// run_holding_permit() for a job that answers.
boost::asio::awaitable<http::Response> run_with_permit(std::shared_ptr<async::AsyncSemaphore> pool, BlockingJob job);

// run_with_permit() on the file-service pool.
boost::asio::awaitable<http::Response> run_admitted_job(ApiState& state, BlockingJob job);

// The members beside "error" of a 413 answer: `limit_bytes` and a
// `message` that names the limit ("<what> may hold at most N bytes").
nlohmann::json too_large_detail(std::string_view what, std::uint64_t limit);

// Admitted: the caller and the request's JSON value (an empty body stands
// for {}). Refused: the finished answer (401, 429 or 404 before the body
// is read; 413 "payload too large" for a body over `body_limit` bytes,
// with too_large_detail, or one that cannot be read; 503 "server busy"
// when the bodies in progress hold all the server allows them; 400
// "invalid json").
struct Admitted {
  Caller caller;
  nlohmann::json value;
};
using Admission = std::expected<Admitted, http::Response>;

// `body_text`, when given, receives the body as read (for readers that
// must see what the value tree hides, such as a repeated member).
boost::asio::awaitable<Admission> admit_json_request(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                     http::Request& request, std::uint64_t body_limit,
                                                     std::shared_ptr<std::string> body_text = nullptr);

}  // namespace qv::api
