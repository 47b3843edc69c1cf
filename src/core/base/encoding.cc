/*
 * Turns bytes into base64, hexadecimal and percent-escaped text forms or back, without shared
 * mutable state. Both base64 variants run through one encoder and one decoder, which take the
 * alphabet and the fill rule as arguments. Hex decoding and percent escapes rest on the same digit
 * lookup, whose -1 marks a bad character. Strict decoders give nullopt on the first fault and drop
 * partial output, while empty input is valid and gives an empty result.
 */
#include "core/base/encoding.h"

#include <array>

namespace qv {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  // Room for the tail too: 4 bytes reserve 8 characters, the resize below makes 4, and the tail
  // appends the rest without reallocating.
  out.reserve((in.size() + 2) / 3 * 4);
  // Whole groups are written into place, not appended a character at a time.
  out.resize(in.size() / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3, o += 4) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t v = in[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, const char* alphabet,
                                                bool padded) {
  // Characters outside the alphabet map to -1, which includes '=', so fill left inside the text is
  // refused: "A===" loses two signs and fails on the third.
  std::array<int, 256> map;
  map.fill(-1);
  for (int k = 0; k < 64; ++k) map[static_cast<unsigned char>(alphabet[k])] = k;
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    text.remove_suffix(pads);
  }
  // One character over a whole group carries 6 bits, too few for a byte. Only unpadded text can
  // get here with that length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = map[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of the unsigned accumulator harmlessly, since only the lowest
    // `bits` are still unread. For "Zg" (25, 32), 12 bits give the byte 0x66 and leave four zero
    // bits; "Zh" leaves 0001 and is refused below.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, so every text has exactly one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> b) { return encode(b, kStd, true); }
std::string base64url_encode_nopad(std::span<const std::uint8_t> b) { return encode(b, kUrl, false); }
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view t) { return decode(t, kStd, true); }
std::optional<std::vector<std::uint8_t>> base64url_decode_nopad(std::string_view t) {
  return decode(t, kUrl, false);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_digit_value(text[2 * i]);
    int lo = hex_digit_value(text[2 * i + 1]);
    // Tested before the shift, so -1 never gets into a byte.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

namespace {

// The escape at text[i] ("%" and two hex digits), or -1.
int escape_at(std::string_view text, std::size_t i) {
  // Both digits must lie inside the text: "%4" ends too early, "%41" gives 65.
  if (i + 2 >= text.size()) return -1;
  const int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

std::string percent_decode_lenient(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A decoded byte skips the plus rule and is not scanned again: "%2B" stays "+", and "%2541"
    // gives "%41". After a failed escape only the "%" is copied, so "%%41" gives "%A".
    if (int byte = c == '%' ? escape_at(text, i) : -1; byte >= 0) {
      out.push_back(static_cast<char>(byte));
      i += 2;
      continue;
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int byte = escape_at(text, i);
    if (byte < 0) return std::nullopt;
    out.push_back(static_cast<char>(byte));
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

}  // namespace qv
