// A fast reader for the common request body: one JSON object whose members
// are strings (with the short escapes), true, false or null. Large text
// members (a file written through the API) are copied in runs instead of
// byte by byte.
//
// It only ever agrees with the JSON library: for any text it answers, the
// library's parse gives the same value; anything else (numbers, nested
// values, \u escapes, a repeated key, a byte order mark, any doubt about
// validity) answers none, and the caller parses with the library, which
// then accepts or refuses as it always did.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv::json {

std::optional<nlohmann::json> parse_flat_object(std::string_view text);

}  // namespace qv::json
