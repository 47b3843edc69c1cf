#include "core/http/query.h"

#include "core/base/text.h"

namespace qv::api {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return utf8_lossy(out);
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
    std::string key = percent_decode_lossy(seg.substr(0, eq));
    if (out.contains(key)) continue;
    out.emplace(std::move(key), percent_decode_lossy(value));
  }
  return out;
}

}  // namespace qv::api
