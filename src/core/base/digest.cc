/*
 * Hashes bytes into matching raw and hex forms, and compares byte strings or digests without
 * stopping at the first difference.
 */
#include "core/base/digest.h"

#include "core/base/encoding.h"
#include "platform/crypto.h"

namespace qv {

Sha256Hex sha256_digest_hex(std::string_view bytes) {
  Sha256Hex out;
  out.digest = platform::sha256(bytes);
  out.hex = hex_lower(out.digest);
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are OR-ed together, never tested inside the loop; volatile keeps the compiler from
  // adding an early exit.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool constant_time_equal(const std::array<std::uint8_t, 32>& a, const std::array<std::uint8_t, 32>& b) {
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace qv
