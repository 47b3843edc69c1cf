// The user-interface language and localized messages.
//
// Every user-facing message is one table of four texts in the fixed order
// zh-CN, en, ja, ko. A text may hold "{}" places, filled in turn by
// localize(); nothing else in a text is special.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace qv {

enum class Language : std::uint8_t { zh_cn = 0, en = 1, ja = 2, ko = 3 };

struct Message {
  std::array<std::string_view, 4> texts;  // zh-CN, en, ja, ko
  constexpr std::string_view in(Language l) const { return texts[static_cast<std::size_t>(l)]; }
  constexpr std::string_view english() const { return texts[1]; }
};

// "zh-CN", "en", "ja", "ko".
std::string_view language_json(Language l);
// Exactly those four texts, case-sensitive; anything else is refused with
// the reader's unknown-variant text naming the four values.
Result<Language> language_from_json(std::string_view text);

// The process-wide current language (English until set). Never fails.
Language ui_language();
void set_ui_language(Language l);

// The user's preferred UI languages, else the default locale name, mapped
// to one of the four; English when nothing maps.
Language detect_ui_language();
// The mapping itself, over given system answers (testable on any host).
Language detect_ui_language_from(const std::vector<std::string>& preferred,
                                 const std::optional<std::string>& locale_name);

// A message filled in all four languages, in the order of `Language`: for
// a record read later, when the user may have chosen another language.
struct LocalizedText {
  std::array<std::string, 4> texts;  // zh-CN, en, ja, ko
  const std::string& in(Language l) const { return texts[static_cast<std::size_t>(l)]; }
  bool operator==(const LocalizedText&) const = default;
};

namespace detail {
inline std::string display(std::string_view s) { return std::string(s); }
inline std::string display(const std::string& s) { return s; }
inline std::string display(const char* s) { return s; }
template <std::integral T>
std::string display(T v) {
  if constexpr (std::same_as<T, bool>) return v ? "true" : "false";
  else return std::to_string(v);
}
std::string fill(std::string_view text, const std::vector<std::string>& args);

// An argument of localize_all in language `l`: a message or a filled text
// in that language, anything else as display() writes it.
template <class T>
std::string display_in(Language l, const T& v) {
  if constexpr (std::same_as<T, LocalizedText>) return v.in(l);
  else if constexpr (std::same_as<T, Message>) return std::string(v.in(l));
  else return display(v);
}
}  // namespace detail

// Picks the text of `l` and fills its "{}" places with the arguments in
// order; surplus arguments are ignored, surplus places stay "{}".
template <class... Args>
std::string localize(Language l, const Message& m, const Args&... args) {
  return detail::fill(m.in(l), std::vector<std::string>{detail::display(args)...});
}

// localize() in each of the four languages; an argument that is itself a
// Message or a LocalizedText is taken in the same language as the text.
template <class... Args>
LocalizedText localize_all(const Message& m, const Args&... args) {
  LocalizedText out;
  for (std::size_t i = 0; i < out.texts.size(); ++i) {
    const auto l = static_cast<Language>(i);
    out.texts[i] = detail::fill(m.in(l), std::vector<std::string>{detail::display_in(l, args)...});
  }
  return out;
}

// The text in the current UI language, unfilled.
std::string localized_text(const Message& m);

// localize() in the current UI language, read once.
template <class... Args>
std::string localize_current(const Message& m, const Args&... args) {
  return localize(ui_language(), m, args...);
}

}  // namespace qv
