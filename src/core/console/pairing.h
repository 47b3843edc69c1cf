// Device pairing: the desktop makes a one-time code (12 characters of
// "23456789ABCDEFGHJKLMNPQRSTUVWXYZ" shown as three groups of four, valid
// 180 s, only its digest kept); the console's POST "/approval/api/pair"
// checks the typed code, creates the device with its session and answers
// with the console state and the session cookie. Five wrong codes lock
// pairing for 60 s and discard the pending code.
#pragma once

#include <string>
#include <string_view>

#include "core/console/devices.h"

namespace qv::console {

inline constexpr std::chrono::seconds kPairingCodeLifetime{180};
inline constexpr std::chrono::seconds kPairingLock{60};
inline constexpr std::uint32_t kPairingFailuresBeforeLock = 5;

// ASCII letters and digits only, letters upper-cased.
std::string normalize_pairing_code(std::string_view text);

// The code as shown, from 12 random bytes (each taken modulo 32).
std::string pairing_code_from_bytes(std::span<const std::uint8_t> bytes);

http::Response handle_pair_device(const Context& ctx, const http::RequestHead& head, const BodyRead& body);

}  // namespace qv::console
