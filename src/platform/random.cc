/*
 * Turns bytes from fill_random into hex text, two digits per byte.
 */
#include "platform/random.h"

#include <vector>

namespace qv::platform {

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  (void)fill_random(raw);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * bytes);
  for (std::uint8_t b : raw) {
    // The high half goes first: 0x3f becomes "3f".
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

}  // namespace qv::platform
