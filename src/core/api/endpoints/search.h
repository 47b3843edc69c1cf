// POST /agent/v1/search: admission (8 KiB body), the request, the search
// task, and the answer written on the blocking pool after checking the
// token and the access generation once more.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/api/auth.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"
#include "core/search/types.h"

namespace qv::api {

struct ApiState;

inline constexpr std::uint64_t kSearchBodyLimit = 8192;

boost::asio::awaitable<http::Response> search_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                     http::Request& req);

// The answer, under the request gate: 401 when the credential no longer
// matches, 409 when file access changed since `generation` was taken, the
// error's answer, or 200 with the page (recorded with its back end and
// the time since `started`). `root` is the request's root, when it named
// one: an unknown root that is a vanished folder is said to be missing.
http::Response search_blocking(const search::SearchResult<search::IndexPage>& result, ApiState& state,
                              api::Caller& caller, const http::RequestHead& head,
                              const std::shared_ptr<std::atomic<bool>>& generation,
                              std::chrono::steady_clock::time_point started,
                              const std::optional<std::string>& root = std::nullopt);

}  // namespace qv::api
