/*
 * Keeps the interface language in one atomic shared by the whole process, and maps the system's
 * language names onto the four supported ones. Detection takes the first name that map_candidate
 * recognises and only returns it; set_ui_language has to be called for it to take effect. Message
 * texts are filled from left to right in a single pass.
 */
#include "core/base/language.h"

#include <atomic>

#include "core/base/text.h"
#include "platform/env.h"

namespace qv {

namespace {

std::atomic<std::uint8_t> g_ui_language{static_cast<std::uint8_t>(Language::en)};

std::optional<Language> map_candidate(std::string_view name) {
  std::string_view s = trim_white_space(name);
  // Encoding and modifier are cut first, then the region: "ja_JP.UTF-8" becomes "ja_JP" and then
  // "ja".
  if (auto cut = s.find_first_of("@."); cut != std::string_view::npos) s = s.substr(0, cut);
  s = trim_white_space(s);
  if (auto cut = s.find_first_of("_-"); cut != std::string_view::npos) s = s.substr(0, cut);
  s = trim_white_space(s);
  std::string tag = ascii_lower(s);
  if (tag.empty()) return std::nullopt;
  // The region is already gone here, so "zh-TW" also maps to zh_cn.
  if (tag == "zh" || tag == "zho" || tag == "chi") return Language::zh_cn;
  if (tag == "en" || tag == "eng" || tag == "c" || tag == "posix") return Language::en;
  if (tag == "ja" || tag == "jpn") return Language::ja;
  if (tag == "ko" || tag == "kor") return Language::ko;
  return std::nullopt;
}

}  // namespace

std::string_view language_json(Language l) {
  switch (l) {
    case Language::zh_cn: return "zh-CN";
    case Language::en: return "en";
    case Language::ja: return "ja";
    case Language::ko: return "ko";
  }
  return "en";
}

Result<Language> language_from_json(std::string_view text) {
  if (text == "zh-CN") return Language::zh_cn;
  if (text == "en") return Language::en;
  if (text == "ja") return Language::ja;
  if (text == "ko") return Language::ko;
  return fail("unknown variant `" + std::string(text) +
              "`, expected one of `zh-CN`, `en`, `ja`, `ko`");
}

Language ui_language() { return static_cast<Language>(g_ui_language.load(std::memory_order_acquire)); }

void set_ui_language(Language l) {
  g_ui_language.store(static_cast<std::uint8_t>(l), std::memory_order_release);
}

Language detect_ui_language_from(const std::vector<std::string>& preferred,
                                 const std::optional<std::string>& locale_name) {
  std::vector<std::string> candidates;
  for (const auto& p : preferred)
    if (!p.empty()) candidates.push_back(p);
  // The locale name stands in only when no preferred name is left. Names that are present but
  // unsupported do not bring it in: {"fr"} with the locale "ja_JP" gives English.
  if (candidates.empty()) {
    if (!locale_name) return Language::en;
    if (trim_white_space(*locale_name).empty()) return Language::en;
    candidates.push_back(*locale_name);
  }
  // Order decides, and unknown names are passed over: {"fr", "ko", "ja"} gives Korean.
  for (const auto& c : candidates)
    if (auto l = map_candidate(c)) return *l;
  return Language::en;
}

Language detect_ui_language() {
  auto preferred = platform::preferred_ui_languages();
  // The locale is asked only when the preferred list is empty.
  std::optional<std::string> locale;
  if (preferred.empty()) locale = platform::default_locale_name();
  return detect_ui_language_from(preferred, locale);
}

namespace detail {

std::string fill(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;
  while (next < args.size()) {
    auto at = text.find("{}");
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    out.append(args[next++]);
    // Drops the part already written, so an inserted argument is never searched for places: "{} of
    // {}" with "{}" and "b" gives "{} of b".
    text.remove_prefix(at + 2);
  }
  out.append(text);
  return out;
}

}  // namespace detail

std::string localized_text(const Message& m) { return std::string(m.in(ui_language())); }

}  // namespace qv
