/*
 * Checks a typed console PIN against the stored salted digest and turns a failed check into an
 * HTTP error. A check reads salt and digest under the store lock, tests the lockout, hashes with
 * neither lock held, then records the result under the lockout lock. `pin_mutex` spans those
 * steps, so parallel guesses are counted one at a time.
 */
#include "core/console/pin.h"

#include <mutex>

#include "core/console/approval_runtime.h"
#include "core/base/digest.h"
#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "platform/crypto.h"

namespace qv::console {

namespace {

constexpr std::string_view kPinDomain = "quorvane-approval-pin-v1:";
static_assert(kPinDomain.size() == 25);
constexpr std::uint32_t kPinRounds = 100'000;

}  // namespace

PinDigest hash_console_pin(std::span<const std::uint8_t> salt, std::string_view pin) {
  pin = trim_white_space(pin);
  std::string first(kPinDomain);
  first.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  first.push_back(':');
  first.append(pin);
  auto d = platform::sha256(first);
  // The salt stays at the front of the buffer and just the digest behind it is overwritten. With
  // the first hash above, the loop's 99,999 passes make 100,000 rounds.
  std::string round(reinterpret_cast<const char*>(salt.data()), salt.size());
  round.resize(salt.size() + d.size());
  for (std::uint32_t i = 1; i < kPinRounds; ++i) {
    std::copy(d.begin(), d.end(), round.begin() + static_cast<std::ptrdiff_t>(salt.size()));
    d = platform::sha256(round);
  }
  return PinDigest{d, hex_lower(d)};
}

PinCheck verify_console_pin(RemoteApprovalRuntime& runtime, std::optional<std::string_view> pin) {
  if (!has_console_pin(runtime)) return PinCheck::passed;
  std::string_view typed = pin ? trim_white_space(*pin) : std::string_view{};
  // An empty PIN is answered without hashing and does not count as a failure.
  if (typed.empty()) {
    MutexLock lock(runtime.lockout_mutex);
    const auto& until = runtime.lockouts.pin.locked_until;
    return until && *until > ApprovalClock::now() ? PinCheck::locked : PinCheck::required;
  }

  MutexLock pin_lock(runtime.pin_mutex);
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> stored{};
  {
    ReaderLock lock(runtime.store_mutex);
    // Read again under the lock, since the PIN may have been cleared after the first test.
    if (!runtime.store.pin) return PinCheck::passed;
    salt = runtime.store.pin->salt_bytes;
    stored = runtime.store.pin->digest;
  }
  const auto now = ApprovalClock::now();
  {
    MutexLock lock(runtime.lockout_mutex);
    auto& l = runtime.lockouts.pin;
    if (l.locked_until) {
      if (*l.locked_until > now) return PinCheck::locked;
      // An expired lock also clears the count, so five new tries follow.
      l = PinLockout{};
    }
  }
  const PinDigest computed = hash_console_pin(salt, typed);
  const bool equal = constant_time_equal(computed.digest, stored);
  bool locked_now = false;
  {
    MutexLock lock(runtime.lockout_mutex);
    auto& l = runtime.lockouts.pin;
    if (equal) {
      l = PinLockout{};
      return PinCheck::passed;
    }
    if (l.failures != UINT32_MAX) ++l.failures;
    // Failures one to four answer `invalid`; the fifth sets the lock and answers `locked`.
    if (l.failures >= kPinFailuresBeforeLock) {
      l.locked_until = now + kPinLockout;
      const std::int64_t wall = now_unix_ms();
      // Wall-clock copy of the lock's end; 0 stands in when the clock is negative or the sum would
      // overflow.
      l.pin_locked_until_ms = wall > INT64_MAX - 300'000 || wall < 0 ? 0 : wall + 300'000;
      locked_now = true;
    }
  }
  if (!locked_now) return PinCheck::invalid;
  runtime.notify_changed();
  return PinCheck::locked;
}

unsigned pin_error_status(PinCheck outcome) { return outcome == PinCheck::locked ? 429 : 403; }

http::Response write_pin_error(PinCheck outcome) {
  switch (outcome) {
    case PinCheck::required:
      return approval_error(403, "pin_required");
    case PinCheck::locked:
      return approval_error(429, "pin_locked");
    case PinCheck::invalid:
    case PinCheck::passed:
      break;
  }
  return approval_error(403, "pin_invalid");
}

}  // namespace qv::console
