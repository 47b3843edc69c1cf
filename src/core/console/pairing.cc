/*
 * Turns a one-time code into a paired device with its own session. The handler first settles the
 * code under the pairing and lockout locks, then creates the device and saves it under the store
 * lock, so the two groups of locks are never held together. The plain session id goes to the
 * browser in the cookie, while the store gets a salted digest. The code helpers at the top are
 * shared with the desktop side, so both ends hash the same form.
 */
#include "core/console/pairing.h"

#include <mutex>

#include "core/api/api_state.h"
#include "core/stores/redact.h"
#include "core/console/session.h"
#include "core/console/state.h"
#include "core/stores/device_fields.h"
#include "core/base/secrets.h"
#include "core/base/digest.h"
#include "core/base/time.h"
#include "platform/crypto.h"

namespace qv::console {

namespace {

// Exactly 32 characters, with I, O, 0 and 1 left out because they are easily confused. The length
// must stay in step with the "% 32" below.
constexpr std::string_view kPairingAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kPairRoute = "/approval/api/pair";

struct PairRequest {
  std::string code;
  std::optional<std::string> label;
  std::optional<std::string> platform;
};

constexpr std::string_view kPairMembers[] = {"code", "label", "platform"};

// The request, or the 400 "invalid_json" refusal.
std::expected<PairRequest, http::Response> parse_pair_request(std::string_view text) {
  auto invalid = [] { return std::unexpected(approval_error(400, "invalid_json")); };
  const auto object = parse_plain_object(text);
  if (!object) return invalid();
  if (auto known = refuse_unknown_members(*object, kPairMembers); !known) return std::unexpected(std::move(known.error()));
  const auto& o = *object;
  PairRequest r;
  auto code = o.find("code");
  if (code == o.end() || !code->is_string()) return invalid();
  r.code = code->get<std::string>();
  // The two optional members share one rule: absent or null leaves the slot empty, and any other
  // non-string refuses the whole request.
  for (auto [name, slot] : {std::pair{"label", &r.label}, std::pair{"platform", &r.platform}}) {
    auto it = o.find(name);
    if (it == o.end() || it->is_null()) continue;
    if (!it->is_string()) return invalid();
    *slot = it->get<std::string>();
  }
  return r;
}

// Text that fails validation or is empty is treated as not given, so a bad name falls back to
// another label instead of failing the pairing.
std::optional<std::string> accepted_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = stores::validate_device_label(*text);
  if (!v || v->empty()) return std::nullopt;
  return *v;
}

enum class CodeOutcome { matched, invalid, locked };

}  // namespace

// Drops everything except ASCII letters and digits, so hyphens and spaces do not matter.
// Look-alikes are not mapped: a typed "O" stays "O" and cannot match.
std::string normalize_pairing_code(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

std::string pairing_code_from_bytes(std::span<const std::uint8_t> bytes) {
  std::string code;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) code.push_back('-');
    // 256 divides evenly by 32, so each character is equally likely for random bytes. Twelve bytes
    // give three groups of four, with hyphens before positions 4 and 8; byte 33 becomes "3".
    code.push_back(kPairingAlphabet[bytes[i] % 32]);
  }
  return code;
}

http::Response handle_pair_device(const Context& ctx, const http::RequestHead& head, const BodyRead& body) {
  if (auto passed = guard_approval_router(ctx, head); !passed) return std::move(passed.error());
  if (auto passed = reject_cross_site(head); !passed) return std::move(passed.error());
  auto runtime = ctx.approval();
  // Counted before the body is looked at, so malformed requests use up the allowance too.
  if (!count_unauthenticated_attempt(*runtime)) {
    audit_approval_request(ctx, kPairRoute, false, std::nullopt, 429, std::nullopt);
    return approval_error(429, "rate_limited");
  }
  if (!body) return approval_error(413, "payload_too_large");
  auto request = parse_pair_request(*body);
  if (!request) return std::move(request.error());
  if (!runtime->enabled.load()) return approval_not_found();

  const bool https = request_is_https(head);
  const auto typed = platform::sha256(normalize_pairing_code(request->code));

  CodeOutcome outcome = CodeOutcome::invalid;
  std::int64_t retry = 0;
  bool fire = false;
  std::string desktop_label;
  {
    MutexLock pairing_lock(runtime->pairing_mutex);
    MutexLock lockout_lock(runtime->lockout_mutex);
    const auto now = ApprovalClock::now();
    auto& l = runtime->lockouts.pairing;
    // While the lock runs, even the right code is refused and no failure is added. The wait is cut
    // to whole seconds and raised to at least 1, so 400 ms left answers 1 and not 0.
    if (l.locked_until && *l.locked_until > now) {
      outcome = CodeOutcome::locked;
      retry = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(*l.locked_until - now).count());
    } else {
      // A lock that has run out is cleared along with its count, so failures start again from
      // zero.
      if (l.locked_until) l = PairingLockout{};
      auto& pending = runtime->pairing;
      // An expired code is dropped before the comparison, so typing it counts as a failure, as
      // does any attempt with no code pending.
      if (pending && now >= pending->expires) pending.reset();
      if (pending && constant_time_equal(pending->code_digest, typed)) {
        outcome = CodeOutcome::matched;
        // The label must be copied out before the reset destroys the pending entry. The reset,
        // under the lock, is what lets just one of two simultaneous requests use the code.
        desktop_label = pending->label;
        pending.reset();
        l = PairingLockout{};
      } else {
        // Stops at the maximum instead of wrapping round to zero. Reaching the limit also discards
        // the pending code, so waiting out the lock does not bring it back.
        if (l.failures != UINT32_MAX) ++l.failures;
        if (l.failures >= kPairingFailuresBeforeLock) {
          l.locked_until = now + kPairingLock;
          pending.reset();
          outcome = CodeOutcome::locked;
          retry = kPairingLock.count();
          fire = true;
        }
      }
    }
  }
  if (fire) runtime->notify_changed();
  if (outcome == CodeOutcome::locked) {
    audit_approval_request(ctx, kPairRoute, false, "pairing_locked:" + std::to_string(retry) + "s", 429, std::nullopt);
    return approval_json_response(429, json::Value{{"error", "pairing_locked"}, {"retry_after_sec", retry}});
  }
  if (outcome == CodeOutcome::invalid) {
    audit_approval_request(ctx, kPairRoute, false, "invalid_code", 401, std::nullopt);
    return approval_error(401, "invalid_code");
  }

  stores::RemoteApprovalDeviceRecord device;
  device.platform = accepted_text(request->platform).value_or("");
  // The first usable name wins: the browser's label, its platform, the desktop's label, then a
  // fixed name. The desktop's label is kept as the note in every case.
  if (auto label = accepted_text(request->label)) {
    device.label = *label;
  } else if (!device.platform.empty()) {
    device.label = device.platform;
  } else if (!desktop_label.empty()) {
    device.label = desktop_label;
  } else {
    device.label = "Remote Browser";
  }
  device.note = desktop_label;
  const std::string session_id = new_console_session_id();
  RandomSalt salt = generate_random_salt();
  device.session_salt = salt.hex;
  device.session_salt_bytes = salt.bytes;
  SessionDigest digest = hash_session_id(salt.bytes, session_id);
  device.session_hash = digest.hex;
  device.session_digest = digest.digest;
  device.id = "rad_" + generate_random_token().substr(0, 12);
  device.created_at = now_rfc3339_utc();
  device.last_seen_at = device.created_at;

  {
    WriterLock lock(runtime->store_mutex);
    // The desktop's check may be out of date by now, so the limit is tested again under the lock
    // that adds the device.
    if (runtime->store.devices.size() >= stores::kMaxApprovalDevices) return approval_error(409, "device_limit");
    auto copy = runtime->store.devices;
    copy.push_back(device);
    if (!stores::serialize_remote_approval_file(runtime->file, runtime->store.pin, copy))
      return approval_error(500, "save_failed");
    runtime->store.devices = std::move(copy);
  }
  // Both logs learn the session id as a secret before the listener runs and the audit line is
  // written.
  if (auto log = ctx.runtime_log()) stores::register_log_secret(*log, session_id);
  if (auto audit = ctx.audit_log()) stores::register_log_secret(*audit, session_id);
  runtime->notify_changed();

  // The session is built by hand because this request arrived without a cookie; the state in the
  // answer needs one.
  ConsoleSession session{device.id, device.label, derive_csrf_token(session_id)};
  audit_approval_request(ctx, kPairRoute, true, "paired " + device.label, 200, console_actor(session));
  http::Response r = approval_json_response(200, build_console_state(ctx, session));
  std::string cookie = session_cookie(session_id, https, std::to_string(kSessionLifetimeSec));
  if (is_visible_ascii(cookie)) r.set(beast_http::field::set_cookie, cookie);
  return r;
}

}  // namespace qv::console
