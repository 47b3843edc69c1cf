// A fast reader for the common request body: one JSON object whose members
// are strings (with the short escapes), true, false or null. Large text
// members (a file written through the API) are scanned sixteen bytes a step
// and never copied: the longest string member is decoded in place and
// keeps the body's own buffer.
//
// It only ever agrees with the JSON library: for any text it answers, the
// library's parse gives the same value; anything else (numbers, nested
// values, \u escapes, a repeated key, a byte order mark, any doubt about
// validity) answers none, and the caller parses with the library, which
// then accepts or refuses as it always did.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qv::json {

// Answers none with `text` left exactly as it was (for the library's
// parse); once it answers a value, `text` may have given its buffer to that
// value and holds nothing of use.
std::optional<nlohmann::json> parse_flat_object(std::string& text);

}  // namespace qv::json
