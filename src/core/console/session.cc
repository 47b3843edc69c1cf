/*
 * Decides which paired device a request comes from and guards the console's POST handlers. The
 * cookie's session id is hashed with each device's salt and compared with the stored digests; a
 * match gives a `ConsoleSession` whose CSRF token is derived from the same id. POST handlers build
 * on this in layers: `check_posted_object` calls `check_approval_csrf`, which calls
 * `find_console_session`. Device records are shared under `store_mutex`, and the count of failed
 * attempts under `lockout_mutex`.
 */
#include "core/console/session.h"

#include <mutex>

#include "core/console/approval_runtime.h"
#include "core/base/secrets.h"
#include "core/base/digest.h"
#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "platform/crypto.h"

namespace qv::console {

namespace {

// Different prefixes keep the stored digest and the CSRF token unrelated, though both hash the
// same id. Changing the session prefix would stop existing session digests from matching.
constexpr std::string_view kSessionDomain = "quorvane-console-sid-v01:";
constexpr std::string_view kCsrfDomain = "quorvane-console-csrf-v01:";
static_assert(kSessionDomain.size() == 25 && kCsrfDomain.size() == 26);

// Paired more than the cookie's lifetime ago. A creation time that does
// not read counts as expired: nothing vouches for the session's age.
bool session_outlived_cookie(const stores::RemoteApprovalDeviceRecord& device, SystemTime now) {
  auto created = parse_rfc3339(device.created_at);
  if (!created) return true;
  // A session exactly as old as the lifetime is still accepted.
  return now - *created > std::chrono::seconds(kSessionLifetimeSec);
}

}  // namespace

SessionDigest hash_session_id(std::span<const std::uint8_t> salt, std::string_view session_id) {
  std::string input;
  input.reserve(kSessionDomain.size() + salt.size() + 1 + session_id.size());
  input.append(kSessionDomain);
  input.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  input.push_back(':');
  input.append(session_id);
  SessionDigest d;
  d.digest = platform::sha256(input);
  d.hex = hex_lower(d.digest);
  return d;
}

// Takes the first 16 digest bytes, giving 32 hex characters. The token follows from the session id
// alone, so it needs no storage and stays the same for the whole session.
std::string derive_csrf_token(std::string_view session_id) {
  std::string input(kCsrfDomain);
  input.append(session_id);
  auto digest = platform::sha256(input);
  return hex_lower(std::span<const std::uint8_t>(digest.data(), 16));
}

std::string new_console_session_id() { return std::string(kConsoleSessionPrefix) + generate_random_token(); }

// Returns the first cookie with the right name and an acceptable value; one with the right name
// but a wrong prefix is skipped and the search goes on. Only the first "=" splits a part, so a
// value may contain more of them.
std::optional<std::string> session_cookie_value(std::string_view cookie_header) {
  std::size_t pos = 0;
  while (pos <= cookie_header.size()) {
    std::size_t end = cookie_header.find(';', pos);
    if (end == std::string_view::npos) end = cookie_header.size();
    std::string_view part = trim_ascii(cookie_header.substr(pos, end - pos));
    // At the last part `end` is the header's size, so this steps past it and ends the loop.
    pos = end + 1;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trim_ascii(part.substr(0, eq));
    std::string_view value = trim_ascii(part.substr(eq + 1));
    if (name == kSessionCookieName && value.size() > 3 && value.starts_with(kConsoleSessionPrefix))
      return std::string(value);
  }
  return std::nullopt;
}

// Works in two steps: the hashing runs under the shared lock so that other readers can continue,
// and the exclusive lock is taken only to record the visit. No match, an outlived session and a
// missing cookie all give the same empty result.
std::optional<ConsoleSession> validate_console_session(RemoteApprovalRuntime& runtime,
                                                       std::optional<std::string_view> cookie_header) {
  if (!runtime.enabled.load() || !cookie_header) return std::nullopt;
  auto session_id = session_cookie_value(*cookie_header);
  if (!session_id) return std::nullopt;

  const SystemTime now = std::chrono::system_clock::now();
  std::optional<std::pair<std::string, std::string>> match;
  bool outlived = false;
  {
    ReaderLock lock(runtime.store_mutex);
    // There is no early exit, so each device is hashed and the time taken does not show which one
    // matched.
    for (const auto& device : runtime.store.devices) {
      SessionDigest d = hash_session_id(device.session_salt_bytes, *session_id);
      if (constant_time_equal(d.digest, device.session_digest)) {
        match.emplace(device.id, device.label);
        outlived = session_outlived_cookie(device, now);
      }
    }
  }
  if (!match || outlived) return std::nullopt;

  const std::string seen = rfc3339_utc(now);
  {
    WriterLock lock(runtime.store_mutex);
    for (auto& device : runtime.store.devices) {
      // Looked up again by id, because the list may have changed between the two locks.
      if (device.id != match->first) continue;
      device.last_seen_at = seen;
      const auto mono = ApprovalClock::now();
      // The time in memory is updated on each visit, but the file is written at most once per
      // interval, measured on the monotonic clock. The save time is set before writing, so a
      // failed write also waits for the next interval.
      if (!runtime.last_store_save || mono - *runtime.last_store_save >= kLastSeenSaveInterval) {
        runtime.last_store_save = mono;
        (void)stores::serialize_remote_approval_file(runtime.file, runtime.store.pin, runtime.store.devices);
      }
      break;
    }
  }
  return ConsoleSession{match->first, match->second, derive_csrf_token(*session_id)};
}

// A fixed window with one counter for the whole runtime, not one per client. Attempts over the
// limit are still counted but do not move the window's start, so refusals end when the window
// does.
bool count_unauthenticated_attempt(RemoteApprovalRuntime& runtime) {
  const auto now = ApprovalClock::now();
  MutexLock lock(runtime.lockout_mutex);
  auto& w = runtime.lockouts.unauthenticated;
  if (now - w.start >= kAttemptWindow) {
    w.start = now;
    // The attempt that opens a new window is its first.
    w.attempts = 1;
  } else if (w.attempts != UINT32_MAX) {
    // Stops at the maximum, since wrapping to 0 would let attempts through again.
    ++w.attempts;
  }
  return w.attempts <= kUnauthenticatedAttemptLimit;
}

// Only requests without a valid session use up the attempt limit, so a paired device is not shut
// out by other clients' failures. Within the limit the refusal is 401, beyond it 429.
std::expected<ConsoleSession, http::Response> find_console_session(const Context& ctx, const http::RequestHead& head) {
  if (auto passed = guard_approval_router(ctx, head); !passed) return std::unexpected(std::move(passed.error()));
  auto runtime = ctx.approval();
  // The first cookie header only.
  std::optional<std::string_view> cookie;
  if (auto it = head.headers.find(beast_http::field::cookie); it != head.headers.end()) {
    std::string_view v(it->value().data(), it->value().size());
    // A header with other characters is treated as if no cookie had been sent.
    if (is_visible_ascii(v)) cookie = v;
  }
  if (auto session = validate_console_session(*runtime, cookie)) return std::move(*session);
  if (count_unauthenticated_attempt(*runtime)) return std::unexpected(approval_error(401, "unauthorized"));
  return std::unexpected(approval_error(429, "rate_limited"));
}

// Refuses cross-site requests before the session is looked up, so they neither update the device's
// last visit nor count as failed attempts.
std::expected<ConsoleSession, http::Response> check_approval_csrf(const Context& ctx, const http::RequestHead& head) {
  if (auto passed = reject_cross_site(head); !passed) return std::unexpected(std::move(passed.error()));
  auto found = find_console_session(ctx, head);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& session = *found;
  // A missing header becomes an empty string, which cannot equal the 32-character token and so
  // gives `csrf_invalid`.
  std::string_view sent = visible_header(head, "x-quorvane-csrf").value_or(std::string_view{});
  if (!constant_time_equal(sent, session.csrf_token)) return std::unexpected(approval_error(403, "csrf_invalid"));
  return std::move(session);
}

std::optional<json::Value> parse_plain_object(std::string_view text) {
  auto doc = json::parse_document(text);
  // Repeated keys are refused because it would be unclear which of the values counts.
  if (!doc || !doc->root().is_object() || doc->first_repeated_key()) return std::nullopt;
  return doc->take_root();
}

// The answer's `message` names the unknown member.
std::expected<void, http::Response> refuse_unknown_members(const json::Value& object,
                                                           std::span<const std::string_view> members) {
  auto unknown = json::unknown_member(object, members);
  if (!unknown) return {};
  return std::unexpected(approval_json_response(400, json::Value{{"error", "invalid_json"}, {"message", *unknown}}));
}

// The order decides which error a caller sees: session and CSRF first, then 413 for a body that
// could not be read, then 400 for its content. A caller without a session therefore learns nothing
// about the body.
std::expected<PostedObject, http::Response> check_posted_object(const Context& ctx, const http::RequestHead& head,
                                                                const BodyRead& body,
                                                                std::span<const std::string_view> members) {
  auto checked = check_approval_csrf(ctx, head);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!body) return std::unexpected(approval_error(413, "payload_too_large"));
  auto object = parse_plain_object(*body);
  if (!object) return std::unexpected(approval_error(400, "invalid_json"));
  if (auto known = refuse_unknown_members(*object, members); !known) return std::unexpected(std::move(known.error()));
  return PostedObject{std::move(*checked), std::move(*object)};
}

// The label comes last and is not escaped, so it may itself contain colons.
std::string console_actor(const ConsoleSession& session) {
  return "remote_web:" + session.device_id + ":" + session.device_label;
}

}  // namespace qv::console
