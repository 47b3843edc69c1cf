/*
 * Turns a query string into a map of decoded keys and values, and decodes percent-encoded text
 * into valid UTF-8 for queries and path segments.
 */
#include "core/http/query.h"

#include "core/base/encoding.h"
#include "core/base/text.h"

namespace qv::http {
namespace {

std::string decode(std::string_view in, bool plus_is_space) {
  std::string bytes = percent_decode_lenient(in, plus_is_space);
  // Checked after decoding, since the escapes of one character are only valid together: "%C3%A9"
  // becomes one two-byte character.
  if (is_valid_utf8(bytes)) return bytes;
  return utf8_lossy(bytes);
}

}  // namespace

std::string percent_decode_lossy(std::string_view bytes) { return decode(bytes, true); }
std::string percent_decode_path_lossy(std::string_view bytes) { return decode(bytes, false); }

QueryMap parse_query(const std::optional<std::string>& query) {
  QueryMap out;
  if (!query) return out;
  std::string_view rest = *query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view seg = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (seg.empty()) continue;
    auto eq = seg.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = seg.substr(eq + 1);
    if (value.empty()) continue;
    // Decoded only after the splitting, so "x=a%26b" gives "a&b" as one value. Duplicates are
    // compared decoded: "a%62=1&ab=2" keeps "1" for "ab".
    std::string key = percent_decode_lossy(seg.substr(0, eq));
    if (out.contains(key)) continue;
    out.emplace(std::move(key), percent_decode_lossy(value));
  }
  return out;
}

}  // namespace qv::http
