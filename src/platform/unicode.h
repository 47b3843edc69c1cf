// Unicode properties the core needs for its comparisons and field rules.
// They come from the system's Unicode library (ICU on Linux, the NLS
// functions on Windows), never from tables of our own.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

// Full (not simple) upper-casing of UTF-8 text in the root locale:
// "ß" becomes "SS". Invalid UTF-8 sequences become U+FFFD first.
std::string uppercase_full(std::string_view utf8);

// Full lower-casing of UTF-8 text in the root locale ("İ" becomes "i̇").
// Invalid UTF-8 sequences become U+FFFD first.
std::string lowercase_full(std::string_view utf8);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// A letter or a number in any script (general categories L* and N*).
bool is_letter_or_number(char32_t c);

// The Unicode Alphabetic property (letters of every script, letter-like
// marks and numbers such as Roman numerals).
bool is_alphabetic(char32_t c);

}  // namespace qv::platform
