/*
 * Checks the text helpers at their edges: strict number parsing, the visible ASCII test,
 * conversion between UTF-16 and UTF-8, ASCII letter case and trimming of Unicode white space. Each
 * case calls a function on fixed input, so the tests share no state.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ParseUint64, DigitsOnlyWithinSixtyFourBits) {
  // The whole text must be digits of the base. A sign, a blank or 0x gives no value, and so does
  // 18446744073709551616, one past the largest 64-bit number.
  const struct {
    std::string_view text;
    int base;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 10, 0},
      {"18446744073709551615", 10, UINT64_MAX},
      {"18446744073709551616", 10, std::nullopt},
      {"ffffffffffffffff", 16, UINT64_MAX},
      {"1A", 16, 26},
      {"1A", 10, std::nullopt},
      {"", 10, std::nullopt},
      {"+1", 10, std::nullopt},
      {"-1", 10, std::nullopt},
      {" 1", 10, std::nullopt},
      {"1 ", 10, std::nullopt},
      {"0x1f", 16, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_uint64(c.text, c.base), c.value) << c.text << " base " << c.base;
}

TEST(VisibleAscii, TabAndPrintableOnly) {
  EXPECT_TRUE(is_visible_ascii("Bearer vlk_ab\tc ~"));
  EXPECT_TRUE(is_visible_ascii(""));
  // The explicit length keeps the zero byte in the view; without it the text would end after a and
  // pass.
  for (std::string_view bad : {std::string_view("a\nb"), std::string_view("a\x7f"), std::string_view("caf\xc3\xa9"),
                               std::string_view("a\0b", 3)})
    EXPECT_FALSE(is_visible_ascii(bad));
}

TEST(Utf16, SurrogatePairsAndUnpairedHalves) {
  const std::u16string pair = u"a\U0001F600b";
  // The literal is split because b is a hex digit and would join the escape before it.
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(pair), true), "a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(utf8_to_utf16<char16_t>("a\xF0\x9F\x98\x80" "b"), pair);
  // Neither half has its partner beside it. Strict conversion gives nothing; the other replaces
  // each half with U+FFFD, the bytes EF BF BD.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
  const std::u16string_view unpaired(lone, 4);
  EXPECT_EQ(utf16_to_utf8(unpaired, true), std::nullopt);
  EXPECT_EQ(utf16_to_utf8(unpaired, false), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(AsciiCase, OnlyLettersOfAsciiChange) {
  // The bytes of the umlaut lie above ASCII and pass through unchanged.
  EXPECT_EQ(ascii_lower("ÄBC-xyz"), "Äbc-xyz");
  EXPECT_EQ(ascii_upper("äbc-XYZ"), "äBC-XYZ");
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEndsWhateverItsWidth) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\t secret \r\n", "secret"},
      {"a b", "a b"},
      // Non-breaking space, next line, ideographic space, mixed with ASCII.
      {" \u00A0 x \u0085\u3000 ", "x"},
      {"\u2003\u00A0", ""},
      // Separators that are no White_Space stay.
      {"\x1c" "x" "\x1f", "\x1c" "x" "\x1f"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},
      // A broken sequence at an end is not white space and stops the trim.
      {" \xC2 x \xA0 ", "\xC2 x \xA0"},
      {"\u00E9 ", "\u00E9"},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::trim_white_space(c.in), c.out) << testing::PrintToString(std::string(c.in));
}

}  // namespace
}  // namespace qv
