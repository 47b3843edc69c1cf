// Query strings and percent-encoding.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::http {

// Decoded key -> decoded value; keys are unique.
using QueryMap = std::map<std::string, std::string>;

// Splits at every "&" and each segment at its first "="; segments without
// "=" or with an empty value are skipped, the first occurrence of a key
// wins, and the key may be empty. No query gives an empty map.
QueryMap parse_query(const std::optional<std::string>& query);

// "%" and two hexadecimal digits become that byte (a "%" without them is
// kept), "+" becomes a space, and invalid UTF-8 in the result becomes
// U+FFFD.
std::string percent_decode_lossy(std::string_view bytes);

// The same without the "+" rule, for path segments.
std::string percent_decode_path_lossy(std::string_view bytes);

}  // namespace qv::http
