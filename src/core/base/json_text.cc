/*
 * Copies a text into a JSON string in long plain runs, so that only bytes needing an escape are
 * handled one at a time. append_json_string alternates between string_run_end, which finds the
 * next quote, backslash or control byte, and a switch that writes the escape for it, until a run
 * reaches the end of the text.
 */
#include "core/base/json_text.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv::json {

std::size_t string_run_end(std::string_view text, std::size_t i, bool& wide) {
  const char* s = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  // Gathers the top bits of all blocks passed, so the loop needs no test for wide bytes per block.
  __m128i high = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // A control character is its own unsigned minimum with 0x1F.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
    // One bit per byte, the lowest for the first, so the count of trailing zeros is the offset of
    // the first stop.
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (stops != 0) {
      const auto k = static_cast<unsigned>(std::countr_zero(stops));
      // Only bytes before the stop belong to the run: k = 3 gives the mask 0b111, and k = 0 gives
      // an empty one.
      const auto high_before = static_cast<unsigned>(_mm_movemask_epi8(v)) & ((1u << k) - 1);
      wide |= high_before != 0 || _mm_movemask_epi8(high) != 0;
      return i + k;
    }
    high = _mm_or_si128(high, v);
  }
  wide |= _mm_movemask_epi8(high) != 0;
#endif
  for (; i < n; ++i) {
    const auto ch = static_cast<unsigned char>(s[i]);
    if (ch == '"' || ch == '\\' || ch < 0x20) break;
    wide |= ch >= 0x80;
  }
  return i;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  bool wide = false;
  for (std::size_t i = 0;;) {
    const std::size_t end = string_run_end(text, i, wide);
    out.append(text.substr(i, end - i));
    // Must come before text[end] is read, which would be past the end; an empty text leaves here
    // with just the two quotes.
    if (end == text.size()) break;
    const char c = text[end];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 1], kHex[c & 15]};
        out.append(u, sizeof u);
      }
    }
    i = end + 1;
  }
  out += '"';
}

}  // namespace qv::json
