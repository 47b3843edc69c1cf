/*
 * Builds one buffer of lower-cased, 0-terminated names and finds which entry holds a needle.
 * append adds names in entry order and records where each ends; next_match searches the whole
 * buffer at once and maps the byte position back to an entry through those offsets.
 */
#include "core/search/name_column.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/search/index_query.h"

namespace qv::search {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The first position at or after `pos` where `needle` (not empty) occurs
// in `hay`. Candidates are the places where both the needle's first and
// last bytes match, sixteen places per step; only those are compared.
std::size_t find_from(std::string_view hay, std::string_view needle, std::size_t pos) {
  const std::size_t n = hay.size(), len = needle.size();
  if (len > n) return kNone;
  const char* s = hay.data();
  const char* rest = needle.data() + 1;
  // For "abcd" this is 2, the "bc" in the middle. Needles of one or two bytes are fully covered by
  // the first and last byte, so nothing is left to compare.
  const std::size_t rest_len = len > 2 ? len - 2 : 0;  // the bytes between the first and the last
  std::size_t i = pos;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  // The load at i + len - 1 reaches furthest and must end within the text. With n = 20 and len =
  // 3, i = 0 needs 18 bytes and runs; i = 16 would need 34 and goes to the loop below.
  for (; i + len - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + len - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      // The lowest set bit is the leftmost candidate, so the first hit returned is the earliest.
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (rest_len == 0 || std::memcmp(s + i + bit + 1, rest, rest_len) == 0) return i + bit;
      mask &= mask - 1;
    }
  }
#endif
  // Handles the places too near the end for a full block, or all of them without SSE2.
  for (; i + len <= n; ++i)
    if (s[i] == needle.front() && s[i + len - 1] == needle.back() &&
        (rest_len == 0 || std::memcmp(s + i + 1, rest, rest_len) == 0))
      return i;
  return kNone;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void NameColumn::append(std::string_view file) {
  // The leading 0 keeps one more offset than names. Appending "A.txt" and "b" gives offsets 0, 6,
  // 8.
  if (starts_.empty()) starts_.push_back(0);
  if (is_ascii(file)) {
    const std::size_t at = text_.size();
    text_.append(file);
    for (std::size_t k = at; k < text_.size(); ++k)
      if (text_[k] >= 'A' && text_[k] <= 'Z') text_[k] = static_cast<char>(text_[k] - 'A' + 'a');
  } else {
    text_.append(lower_name(file));
  }
  // Keeps a match from running over from one name into the next.
  text_.push_back('\0');
  starts_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void NameColumn::reserve(std::size_t entries, std::size_t bytes) {
  starts_.reserve(entries + 1);
  text_.reserve(bytes + entries);
}

void NameColumn::finish() {
  // An empty but finished column covers a list of 0 entries; a cleared one covers none.
  if (starts_.empty()) starts_.push_back(0);
  text_.shrink_to_fit();
  starts_.shrink_to_fit();
}

void NameColumn::clear() {
  // Swapping releases the memory, which clear() need not do.
  std::string().swap(text_);
  std::vector<std::uint32_t>().swap(starts_);
}

std::optional<std::size_t> NameColumn::next_match(std::string_view needle, std::size_t from) const {
  if (needle.empty() || starts_.empty() || from + 1 >= starts_.size()) return std::nullopt;
  // Names never hold a 0 byte, so neither can a match.
  if (needle.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t p = find_from(text_, needle, starts_[from]);
  if (p == kNone) return std::nullopt;
  // Finds the first start beyond p; the entry before it holds the match. With offsets 0, 6, 8 and
  // p = 6 that is index 2, hence entry 1.
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), static_cast<std::uint32_t>(p));
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

}  // namespace qv::search
