// SHA-256 digests as the stores and the bearer check use them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct Sha256Hex {
  std::array<std::uint8_t, 32> digest;
  std::string hex;  // 64 lower-case hexadecimal digits
};

Sha256Hex sha256_digest_hex(std::string_view bytes);

// Equality of two byte strings in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);
bool constant_time_equal(const std::array<std::uint8_t, 32>& a, const std::array<std::uint8_t, 32>& b);

}  // namespace qv
