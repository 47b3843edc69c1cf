/*
 * Maps case and classifies characters by Unicode's rules, through ICU. Both case functions try an
 * ASCII pass first and call ICU only for text that has other characters. They use the root locale,
 * so the user's language settings do not change the result.
 */
#include <optional>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "platform/unicode.h"

namespace qv::platform {

namespace {

// ASCII text maps to ASCII under full case mapping: done without ICU.
std::optional<std::string> ascii_case_mapped(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Every byte of a multi-byte UTF-8 character is 0x80 or above. The partly mapped copy is
    // dropped and ICU starts from the original text.
    if (u >= 0x80) return std::nullopt;
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string uppercase_full(std::string_view utf8) {
  if (auto ascii = ascii_case_mapped(utf8, true)) return std::move(*ascii);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The text can grow: "ß" becomes "SS".
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string lowercase_full(std::string_view utf8) {
  if (auto ascii = ascii_case_mapped(utf8, false)) return std::move(*ascii);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // Context counts here: a capital sigma at the end of a word becomes "ς", elsewhere "σ".
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_letter_or_number(char32_t c) {
  // Each mask covers a whole group of categories, so the Roman numeral "Ⅷ" counts as a number like
  // "8".
  const std::int32_t mask = U_GC_L_MASK | U_GC_N_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

}  // namespace qv::platform
