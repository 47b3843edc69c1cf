// The console PIN: an iterated salted digest (100,000 SHA-256 rounds over
// a fixed domain prefix, the salt and the trimmed PIN), checked in
// constant time; five wrong PINs in a row lock it for 300 s. The PIN is
// set and cleared on the desktop (desktop_ops.h); the console only checks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/console/surface.h"

namespace qv::console {

inline constexpr std::uint32_t kPinFailuresBeforeLock = 5;
inline constexpr std::chrono::seconds kPinLockout{300};

struct PinDigest {
  std::array<std::uint8_t, 32> digest{};
  std::string hex;
};

PinDigest hash_console_pin(std::span<const std::uint8_t> salt, std::string_view pin);

enum class PinCheck : std::uint8_t { passed, required, invalid, locked };

PinCheck verify_console_pin(RemoteApprovalRuntime& runtime, std::optional<std::string_view> pin);

// 403 "pin_required", 403 "pin_invalid", 429 "pin_locked".
http::Response write_pin_error(PinCheck outcome);
unsigned pin_error_status(PinCheck outcome);

}  // namespace qv::console
