// JSON string texts built directly, for the answers whose bulk is one long
// string (a file's content): the same bytes the JSON library's compact dump
// writes, made in runs instead of byte by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::json {

// The first byte at or after `i` that ends a plain run of a JSON string:
// a quote, a backslash or a control character (below 0x20); the end of
// `text` when none does. Sixteen bytes a step where the processor allows.
// `wide` is set when a byte of the run is 0x80 or above.
std::size_t string_run_end(std::string_view text, std::size_t i, bool& wide);

// Appends `text`, which must be valid UTF-8, as a quoted JSON string:
// \" \\ \b \f \n \r \t, other control characters as \u00xx, every other
// byte as it is (the library's dump without ASCII escaping).
void append_json_string(std::string& out, std::string_view text);

}  // namespace qv::json
