// The agent's command endpoints: POST /exec (submission, with a short wait
// for a job that started at once), GET /exec/{job_id} (status, with a long
// wait that holds no thread and no permit) and POST /exec/{job_id}/cancel.
// A job is visible only to the token that submitted it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/http/http_types.h"
#include "core/http/surface.h"

namespace qv::exec {
struct ExecJobView;
}  // namespace qv::exec

namespace qv::api {

struct ApiState;

inline constexpr std::uint64_t kExecBodyLimit = 32'768;
inline constexpr std::uint64_t kCancelBodyLimit = 512;
inline constexpr std::uint64_t kSubmitWaitMaxMs = 10'000;
inline constexpr std::uint64_t kSubmitWaitDefaultMs = 3'000;
inline constexpr std::uint64_t kStatusWaitMaxMs = 25'000;

boost::asio::awaitable<http::Response> exec_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                    http::Request& req);
boost::asio::awaitable<http::Response> get_exec_job_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                            http::Request& req);
boost::asio::awaitable<http::Response> cancel_exec_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                           http::Request& req);

// The job result as an answer: its JSON form with the given status,
// "application/json; charset=utf-8" and "cache-control: no-store".
http::Response exec_result_response(unsigned status, const exec::ExecJobView& view);

// The status endpoint's `wait_ms`: an unsigned decimal with an optional
// "+", anything else (or more than 64 bits) 0, at most 25,000.
std::uint64_t status_wait_ms(const std::optional<std::string>& query);

}  // namespace qv::api
