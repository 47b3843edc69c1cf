// UTF-8 text helpers shared by the field rules and the path comparisons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Decodes UTF-8 into scalar values; an invalid sequence becomes U+FFFD.
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
void utf8_append(std::string& out, char32_t c);
// Replaces invalid sequences with U+FFFD ("lossy" text of foreign bytes).
std::string utf8_lossy(std::string_view s);
bool is_valid_utf8(std::string_view s);

// Decodes the scalar at s[i] and advances i past it; an invalid sequence
// gives U+FFFD and advances one byte. i must be below s.size().
char32_t utf8_next(std::string_view s, std::size_t& i);

// Number of Unicode scalar values.
std::size_t utf8_length(std::string_view s);

// Trims characters with the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view s);

// UTF-16 code units (char16_t, or wchar_t on Windows) to UTF-8. An unpaired
// surrogate becomes U+FFFD, or, when `strict`, makes the result none.
template <class Unit>
  requires(sizeof(Unit) == 2)
std::optional<std::string> utf16_to_utf8(std::basic_string_view<Unit> units, bool strict) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = static_cast<char16_t>(units[i]);
    const char32_t next = i + 1 < units.size() ? static_cast<char16_t>(units[i + 1]) : 0;
    if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return std::nullopt;
      c = 0xFFFD;
    }
    utf8_append(out, c);
  }
  return out;
}

// UTF-8 (invalid sequences as U+FFFD) to UTF-16 code units.
template <class Unit>
  requires(sizeof(Unit) == 2)
std::basic_string<Unit> utf8_to_utf16(std::string_view text) {
  std::basic_string<Unit> out;
  out.reserve(text.size());
  for (char32_t c : utf8_decode(text)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<Unit>(0xD800 + (c >> 10)));
      out.push_back(static_cast<Unit>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<Unit>(c));
    }
  }
  return out;
}

// ASCII-only helpers: other bytes are left as they are.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
std::string_view trim_ascii(std::string_view s);

// Visible ASCII (32 to 126) and tabs only: the only header values the
// services read; any other byte makes a header count as absent.
bool is_visible_ascii(std::string_view s);

// Digits in `base` (10 or 16, either case) and nothing else, within 64
// bits; none for an empty text, a sign, a space or an overflow.
std::optional<std::uint64_t> parse_uint64(std::string_view digits, int base = 10);

}  // namespace qv
