// Byte encodings: base64 (RFC 4648, standard and URL-safe without fill),
// lower-case hexadecimal and percent escapes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

std::string base64_encode(std::span<const std::uint8_t> bytes);           // with "="
std::string base64url_encode_nopad(std::span<const std::uint8_t> bytes);  // "-", "_", no "="
// Strict decoders: refuse characters outside the alphabet and bad lengths.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
std::optional<std::vector<std::uint8_t>> base64url_decode_nopad(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);
// Accepts upper and lower case; refuses odd lengths and non-hex digits.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);
// 0 to 15 for a hex digit of either case, -1 for any other character.
int hex_digit_value(char c);

// "%XY" escapes decoded to their bytes (the result may be no UTF-8).
// Lenient: a "%" without two hex digits after it stays as it is, and
// `plus_is_space` turns "+" into a space (query strings).
std::string percent_decode_lenient(std::string_view text, bool plus_is_space);
// Strict: every "%" must start an escape; none otherwise.
std::optional<std::string> percent_decode_strict(std::string_view text);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace qv
