// UTF-8 text helpers shared by the field rules and the path comparisons.
#pragma once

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

// ASCII-only helpers.
std::string ascii_lower(std::string_view s);
std::string_view trim_ascii(std::string_view s);

}  // namespace qv
