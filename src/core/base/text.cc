/*
 * Decodes, encodes, checks and trims UTF-8 text, with plain byte helpers for ASCII. Multi-byte
 * input goes through one decoder, next_scalar, which moves the caller's index by at least one
 * byte, so the loops over it end, and flags a bad sequence. Its callers differ in what they do
 * then: replace it, count it, stop trimming or fail. Nothing is kept between calls, and the
 * trimming functions return views into the caller's text.
 */
#include "core/base/text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "platform/unicode.h"

namespace qv {

namespace {

// Decodes one scalar at s[i], advancing i; U+FFFD on a bad sequence (one
// byte consumed), as the WHATWG decoder does.
char32_t next_scalar(std::string_view s, std::size_t& i, bool& ok) {
  ok = true;
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte's high bits give the length and its low bits start the value; min is the
  // smallest scalar that needs that many bytes. Bytes 80 to BF, and F8 and above, cannot start a
  // sequence.
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
  else {
    ++i;
    ok = false;
    return 0xFFFD;
  }
  // Must come before the loop below, which reads s[i + k] without a bounds check.
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    ok = false;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      ok = false;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms (C0 80 would give 0, below min 0x80), values past U+10FFFF and
  // surrogates (ED A0 80 gives U+D800). Only one byte is consumed, so the rest is judged afresh.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    ok = false;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

char32_t utf8_next(std::string_view s, std::size_t& i) {
  bool ok;
  return next_scalar(s, i, ok);
}

// c must be a scalar value, as nothing is checked here. U+20AC becomes E0|2, 80|2, 80|2C, which is
// E2 82 AC.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  bool ok;
  for (std::size_t i = 0; i < s.size();) out += next_scalar(s, i, ok);
  return out;
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

std::string utf8_lossy(std::string_view s) {
  // Valid text decodes and encodes to itself.
  if (is_valid_utf8(s)) return std::string(s);
  return utf8_encode(utf8_decode(s));
}

bool is_valid_utf8(std::string_view s) {
  bool ok = true;
  for (std::size_t i = 0; i < s.size() && ok;) {
    // Eight ASCII bytes at a time; the first wider one is decoded.
    std::uint64_t word;
    while (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080u) == 0)) i += 8;
    // Either a wider byte lies within the next eight or fewer than eight are left; i may also have
    // reached the end, hence the size checks.
    if (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;  // the ASCII bytes after the last whole word
    } else if (i < s.size()) {
      next_scalar(s, i, ok);
    }
  }
  return ok;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  bool ok;
  for (std::size_t i = 0; i < s.size(); ++n) next_scalar(s, i, ok);
  return n;
}

namespace {

// Unicode's White_Space among ASCII: tab to carriage return, and space.
bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  bool ok;
  // ASCII at both ends (nearly every text) is judged without decoding.
  while (begin < s.size()) {
    const unsigned char first = static_cast<unsigned char>(s[begin]);
    if (first < 0x80) {
      if (!is_ascii_white_space(first)) break;
      ++begin;
      continue;
    }
    std::size_t i = begin;
    char32_t c = next_scalar(s, i, ok);
    if (!ok || !platform::is_white_space(c)) break;
    begin = i;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const unsigned char last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_ascii_white_space(last)) break;
      --end;
      continue;
    }
    // Step back to the start of the previous scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    char32_t c = next_scalar(s, i, ok);
    // The i != end test catches stray continuation bytes: for 41 80 the step back lands on 41,
    // which decodes as one byte and stops short of end.
    if (!ok || i != end || !platform::is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Picks the char overload from the header, so this is no recursion.
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

bool is_visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

std::optional<std::uint64_t> parse_uint64(std::string_view digits, int base) {
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint64_t v = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, ec] = std::from_chars(digits.data(), end, v, base);
  // from_chars stops at the first character that is no digit, so all of the text must be consumed:
  // 0x1F in base 16 stops at the x and gives none. Overflow shows up in ec.
  if (ec != std::errc() || stop != end) return std::nullopt;
  return v;
}

}  // namespace qv
