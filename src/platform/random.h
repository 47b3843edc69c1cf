// The system's cryptographic random source.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/error.h"

namespace qv::platform {

// Fills `out` completely from the preferred system generator (getrandom on
// Linux; BCryptGenRandom with RtlGenRandom as fallback on Windows). Never
// returns a partly filled buffer as success.
std::expected<void, SysError> fill_random(std::span<std::uint8_t> out);

// `bytes` random bytes as lower-case hexadecimal, for unique names (zero
// bytes where the source failed: a name that may collide, never a secret).
std::string random_hex(std::size_t bytes);

}  // namespace qv::platform
