/*
 * Checks how a UI language is chosen from a preferred list or a locale, how "{}" places in a
 * four-language message are filled, and how a language is written to and read from JSON. Detection
 * and filling get their input as arguments, while the setter test changes the shared current
 * language and puts English back.
 */
#include "core/base/language.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct DetectCase {
  std::vector<std::string> preferred;
  std::optional<std::string> locale;
  Language expected;
};

TEST(DetectUiLanguage, MapsPreferredListThenLocale) {
  const DetectCase cases[] = {
      {{"pt-BR", "ja-JP", "en-US"}, std::nullopt, Language::ja},
      {{"zh-Hant-TW"}, std::nullopt, Language::zh_cn},
      {{"zh_HK.UTF-8"}, std::nullopt, Language::zh_cn},
      {{"fil-PH"}, std::nullopt, Language::en},
      {{}, "ko-KR", Language::ko},
      {{}, "en_US.UTF-8", Language::en},
      {{}, "C", Language::en},
      {{}, "POSIX", Language::en},
      {{}, "ja_JP.eucJP@euro", Language::ja},
      {{}, "  ", Language::en},
      {{}, std::nullopt, Language::en},
      // A preferred list that maps to nothing never consults the locale.
      {{"de-DE"}, "ja-JP", Language::en},
      {{" KOR "}, std::nullopt, Language::ko},
      {{"", "jpn"}, std::nullopt, Language::ja},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_ui_language_from(c.preferred, c.locale), c.expected)
        << (c.preferred.empty() ? c.locale.value_or("<none>") : c.preferred.front());
  }
}

// The texts stand in the order zh-CN, en, ja, ko. Each differs from the others, so a mixed-up
// index shows in the result.
constexpr Message kTwo{{"甲{}乙{}", "a {} b {}", "あ{}い{}", "가{}나{}"}};

TEST(Localize, FillsPlacesInOrder) {
  // With one argument the second place stays as text; a surplus argument is dropped.
  EXPECT_EQ(localize(Language::en, kTwo, "x"), "a x b {}");
  EXPECT_EQ(localize(Language::en, kTwo, "x", 2, "ignored"), "a x b 2");
  EXPECT_EQ(localize(Language::ja, kTwo, "x", "y"), "あxいy");
  EXPECT_EQ(localize(Language::en, kTwo), "a {} b {}");
  // Doubled braces are no escape: the inner pair is the place and the outer two stay, giving {v}.
  constexpr Message braces{{"", "{{}}", "", ""}};
  EXPECT_EQ(localize(Language::en, braces, "v"), "{v}");
}

TEST(Localize, CurrentLanguageFollowsSetter) {
  set_ui_language(Language::ko);
  EXPECT_EQ(localized_text(kTwo), "가{}나{}");
  EXPECT_EQ(localize_current(kTwo, 1, 2), "가1나2");
  // The current language outlives the test, so Korean must not be left set.
  set_ui_language(Language::en);
}

TEST(LanguageJson, AcceptsExactlyFourForms) {
  for (Language l : {Language::zh_cn, Language::en, Language::ja, Language::ko})
    EXPECT_EQ(language_from_json(language_json(l)).value(), l);
  for (const char* bad : {"EN", "zh-cn", "zh", "fr", ""}) {
    auto r = language_from_json(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_NE(r.error().find("`zh-CN`, `en`, `ja`, `ko`"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv
