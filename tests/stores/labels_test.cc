/*
 * Checks two display helpers by exact text: the label shown for a token, and an error text
 * squeezed into one masked line.
 */
#include "core/stores/labels.h"

#include <gtest/gtest.h>

using namespace qv::stores;

namespace qv {
namespace {

TEST(TokenDisplayLabel, Cases) {
  EXPECT_EQ(token_display_label(std::string("Velk"), "laptop", "vlk_ab…cd"), "Velk (laptop)");
  EXPECT_EQ(token_display_label(std::string("  Velk "), "", "vlk_ab…cd"), "Velk");
  EXPECT_EQ(token_display_label(std::nullopt, " laptop ", "vlk_ab…cd"), "laptop");
  // Blank after trimming counts as absent, so the third argument is the last fallback.
  EXPECT_EQ(token_display_label(std::string("  "), "", "vlk_ab…cd"), "vlk_ab…cd");
}

TEST(NormalizeErrorText, OneLineMaskedAndCut) {
  EXPECT_EQ(normalize_error_text("unauthorized"), "unauthorized");
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // "\x01d" would be the single character 0x1D.
  EXPECT_EQ(normalize_error_text("  a\tb\r\n\n c\x01" "d "), "a b c d");
  EXPECT_EQ(normalize_error_text(" \t "), std::nullopt);
  EXPECT_EQ(normalize_error_text("x\xC2\x85y"), "x y") << "C1 controls become spaces";
  auto long_text = normalize_error_text(std::string(300, 'e'));
  ASSERT_TRUE(long_text);
  EXPECT_EQ(long_text->size(), 159u + 3u) << "159 characters and the ellipsis";
  EXPECT_TRUE(long_text->ends_with("\xE2\x80\xA6"));
  auto masked = normalize_error_text("connect 127.0.0.1:18790 failed for vlk_" + std::string(43, 'A'));
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->find("18790"), std::string::npos) << *masked;
  EXPECT_EQ(masked->find("AAAAAAAA"), std::string::npos) << *masked;
}

}  // namespace
}  // namespace qv
