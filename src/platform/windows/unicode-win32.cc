/*
 * Maps case and classifies characters with the system's Unicode tables. Strings pass through
 * UTF-16 and back under the invariant locale, so the user's language does not change the result;
 * single characters are tested by type bits.
 */
#include <windows.h>

#include "platform/unicode.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

namespace {

std::string map_case(std::string_view utf8, DWORD flag) {
  std::wstring w = to_wide(utf8);
  if (w.empty()) return {};
  // Without a buffer this call only measures, in UTF-16 units.
  int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flag, w.data(), static_cast<int>(w.size()), nullptr,
                          0, nullptr, nullptr, 0);
  // When the mapping fails, the caller gets its text back unchanged.
  if (n <= 0) return std::string(utf8);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, flag, w.data(), static_cast<int>(w.size()), out.data(), n,
                  nullptr, nullptr, 0);
  return to_utf8(out);
}

// The `info` type bits of `c` (0 where the system cannot say).
// GetStringTypeW classifies UTF-16 units; a supplementary character is
// classified by its surrogate pair.
WORD character_type(char32_t c, DWORD info) {
  wchar_t units[2];
  int n = 1;
  if (c > 0xFFFF) {
    // U+1F600 gives v = 0xF600, hence the pair 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
    const char32_t v = c - 0x10000;
    units[0] = static_cast<wchar_t>(0xD800 + (v >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<wchar_t>(c);
  }
  WORD types[2] = {0, 0};
  if (!::GetStringTypeW(info, units, n, types)) return 0;
  // For a pair, the type reported for its first unit stands for the character.
  return types[0];
}

}  // namespace

std::string uppercase_full(std::string_view utf8) { return map_case(utf8, LCMAP_UPPERCASE); }

std::string lowercase_full(std::string_view utf8) { return map_case(utf8, LCMAP_LOWERCASE); }

bool is_white_space(char32_t c) {
  if (c > 0xFFFF) return false;  // White_Space has no supplementary characters
  return (character_type(c, CT_CTYPE1) & (C1_SPACE | C1_BLANK)) != 0;
}

bool is_letter_or_number(char32_t c) { return (character_type(c, CT_CTYPE1) & (C1_ALPHA | C1_DIGIT)) != 0; }

bool is_alphabetic(char32_t c) { return (character_type(c, CT_CTYPE3) & C3_ALPHA) != 0; }

}  // namespace qv::platform
