// The top-level surface kept for the predecessor's clients: GET "/" as a
// public liveness page, GET "/api/health" and POST "/api/rotate-token"
// (the legacy file routes are the agent handlers on this surface, and
// every other path reaches the fallback). The surface speaks protocol
// version "0.3" and accepts only the legacy token, and only while the
// legacy interface is on (GET "/" answers either way).
//
// The legacy token gate keeps the token steady while legacy writes and
// folder creation run: they hold it shared; the rotation holds it
// exclusively, so it waits for them and new ones wait for it.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/api/auth.h"
#include "core/http/http_types.h"
#include "core/http/surface.h"
#include "core/base/language.h"

namespace qv::api {

struct ApiState;

inline constexpr std::string_view kLegacyProtocolVersion = "0.3";
inline constexpr std::uint64_t kRotateTokenBodyLimit = 32'768;

inline constexpr Message kTokenSaveFailed{
    {"保存令牌失败；原令牌仍然有效", "Saving the token failed; the original token is still valid",
     "トークンを保存できませんでした。元のトークンは引き続き有効です",
     "토큰을 저장하지 못했습니다. 기존 토큰은 계속 유효합니다"}};

boost::asio::awaitable<http::Response> root_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                    http::Request& req);
boost::asio::awaitable<http::Response> legacy_health_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                             http::Request& req);
boost::asio::awaitable<http::Response> rotate_token_handler(std::shared_ptr<ApiState> state, http::ApiSurface surface,
                                                            http::Request& req);

// {"ok":true}, 200; every visit counts as a failure of its client, so a
// client past the failure limit gets 429. Never cached, on either surface.
http::Response root_status_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head);
// {"ok":true,"version":"0.3"} for a query with a segment exactly
// "compact=1"; else {"ok","read_only","roots" (aliases of the current
// file-access view),"version"}.
http::Response legacy_health_blocking(ApiState& state, http::ApiSurface surface, const http::RequestHead& head);
// Writes a new token to the `token` file, registers it for masking and
// only then puts it in force; the answer never carries it.
http::Response rotate_legacy_token_blocking(ApiState& state, Caller& caller, const http::RequestHead& head);

// Whether the query has a segment exactly "compact=1" (not decoded).
bool is_compact_health_query(const std::optional<std::string>& query);

}  // namespace qv::api
