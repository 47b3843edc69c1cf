// The one finishing step of every JSON answer of the agent and legacy
// surfaces: it counts the request in the statistics, writes its audit
// entry (health probes that keep succeeding only once) and builds the
// answer, which on the agent surface must never be cached.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/api/auth.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"

namespace qv::api {

struct ApiState;

// What a handler knows of the request it answers.
struct RequestDetails {
  bool authed = false;
  // The authorized caller; its token names the audit entry (every
  // authorized agent answer carries it).
  const Caller* caller = nullptr;
  std::optional<std::string> root;
  std::optional<std::string> path;
  std::optional<std::uint64_t> bytes;
  struct Search {
    std::string backend;
    std::uint64_t ms = 0;
  };
  std::optional<Search> search;
};

// Compact JSON, the given status and "content-type: application/json;
// charset=utf-8"; nothing is recorded and no cache header is added.
http::Response json_response(const nlohmann::json& body, unsigned status);

http::Response finish_api_response(ApiState& state, http::ApiSurface surface, const http::RequestHead& head, unsigned status,
                             const nlohmann::json& body, const RequestDetails& details = {});

// finish_api_response() of a successful answer whose JSON text is already
// written (a whole file's content).
http::Response finish_api_text_response(ApiState& state, http::ApiSurface surface, const http::RequestHead& head, unsigned status,
                                  std::string body, const RequestDetails& details);

// Statistics and audit entry of an answer built elsewhere (the raw read).
void record_api_request(ApiState& state, http::ApiSurface surface, const http::RequestHead& head, unsigned status,
                        const RequestDetails& details, const std::optional<std::string>& error_text);

// For GET handlers: the caller when the request is authorized (counted as
// a successful attempt), else the finished 401, 429 or 404 answer.
std::expected<Caller, http::Response> authorize_caller(ApiState& state, http::ApiSurface surface, const http::RequestHead& head);

// 401 {"error":"unauthorized"} through the finishing step, without
// counting a failure: for a credential revoked while the request waited.
http::Response unauthorized_response(ApiState& state, http::ApiSurface surface, const http::RequestHead& head);

}  // namespace qv::api
