// Console sessions. A paired browser holds one cookie, "qv_approval_sid",
// whose value is a session id ("vls_" and a random token text) that the
// server never keeps: each device entry holds a salt and the salted digest
// of its id. The CSRF token is derived from the id, so it stays the same
// for the whole session and differs between sessions.
//
// A session is refused once it is older than the cookie's own lifetime
// (30 days from pairing), even if a copy of the cookie survives.
//
// Unauthenticated attempts (failed session lookups, pairing requests)
// share one window of 60 s; more than 30 in it are refused with 429.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <expected>

#include "core/console/surface.h"

namespace qv::console {

inline constexpr std::string_view kSessionCookieName = "qv_approval_sid";
inline constexpr std::int64_t kSessionLifetimeSec = 2'592'000;
inline constexpr std::uint32_t kUnauthenticatedAttemptLimit = 30;
inline constexpr std::chrono::seconds kAttemptWindow{60};
inline constexpr std::chrono::seconds kLastSeenSaveInterval{60};

struct ConsoleSession {
  std::string device_id;
  std::string device_label;
  std::string csrf_token;  // 32 lower-case hexadecimal digits
};

struct SessionDigest {
  std::array<std::uint8_t, 32> digest{};
  std::string hex;
};

SessionDigest hash_session_id(std::span<const std::uint8_t> salt, std::string_view session_id);
std::string derive_csrf_token(std::string_view session_id);

// A fresh session id: the prefix and a random token text, 47 characters.
std::string new_console_session_id();

// The session id of the first qualifying "qv_approval_sid" cookie part.
std::optional<std::string> session_cookie_value(std::string_view cookie_header);

// None when remote approval is off, no cookie qualifies, no device
// matches, or the matching device was paired more than 30 days ago. A
// match records the device's last use (the file follows at most once a
// minute; a failed save is ignored).
std::optional<ConsoleSession> validate_console_session(RemoteApprovalRuntime& runtime,
                                                       std::optional<std::string_view> cookie_header);

// Counts one attempt; false once more than 30 fell in the current window.
bool count_unauthenticated_attempt(RemoteApprovalRuntime& runtime);

// The router guard, the session cookie, and 401 "unauthorized" or 429
// "rate_limited" without a session.
std::expected<ConsoleSession, http::Response> find_console_session(const Context& ctx, const http::RequestHead& head);

// find_console_session after reject_cross_site, then the CSRF header.
std::expected<ConsoleSession, http::Response> check_approval_csrf(const Context& ctx, const http::RequestHead& head);

using BodyRead = std::expected<std::string, http::BodyError>;

// A JSON object in which no key occurs twice; none for any other text.
std::optional<json::Value> parse_plain_object(std::string_view text);

// A posted JSON object (no key twice) past check_approval_csrf.
struct PostedObject {
  ConsoleSession session;
  json::Value object;
};
// check_approval_csrf, then 413 "payload_too_large" for a body over the
// limit and 400 "invalid_json" for anything but such an object, or for one
// with a member not among `members` (its `message` names it).
std::expected<PostedObject, http::Response> check_posted_object(const Context& ctx, const http::RequestHead& head,
                                                                const BodyRead& body,
                                                                std::span<const std::string_view> members);

// 400 {"error": "invalid_json", "message": "unknown field `x`, expected
// one of ..."} for a member of `object` not among `members`.
std::expected<void, http::Response> refuse_unknown_members(const json::Value& object,
                                                           std::span<const std::string_view> members);

// "remote_web:" + device id + ":" + device label.
std::string console_actor(const ConsoleSession& session);

}  // namespace qv::console
