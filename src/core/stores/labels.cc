#include "core/stores/labels.h"

#include "core/stores/redact.h"
#include "core/base/text.h"
#include "platform/unicode.h"

namespace qv::stores {
namespace {

constexpr std::size_t kErrorTextChars = 160;

}  // namespace

std::string token_display_label(const std::optional<std::string>& primary, std::string_view secondary,
                                std::string_view fallback) {
  std::string_view p = primary ? trim_white_space(*primary) : std::string_view{};
  std::string_view s = trim_white_space(secondary);
  if (!p.empty() && !s.empty()) return std::string(p) + " (" + std::string(s) + ")";
  if (!p.empty()) return std::string(p);
  if (!s.empty()) return std::string(s);
  return std::string(fallback);
}

std::optional<std::string> normalize_error_text(std::string_view text) {
  std::u32string chars = utf8_decode(trim_white_space(text));
  if (chars.empty()) return std::nullopt;
  for (auto& c : chars)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
  std::string one_line;
  std::string word;
  for (char32_t c : chars) {
    if (platform::is_white_space(c)) {
      if (!word.empty()) {
        if (!one_line.empty()) one_line += ' ';
        one_line += word;
        word.clear();
      }
    } else {
      utf8_append(word, c);
    }
  }
  if (!word.empty()) {
    if (!one_line.empty()) one_line += ' ';
    one_line += word;
  }
  std::string masked = redact_secrets(one_line, true, kErrorTextChars).text;
  if (masked.empty()) return std::nullopt;
  return masked;
}

}  // namespace qv::stores
