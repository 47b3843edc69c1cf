/*
 * Checks the agent token generator with its display hint, and the validators for display names,
 * token notes and folder scopes. A new token bundle is checked against itself: the hash is the hex
 * form of the digest, and the hint is what the hint function gives for the secret. The validators
 * answer localized messages, so their tests set English first.
 */
#include "core/base/secrets.h"

#include <gtest/gtest.h>

#include "core/base/language.h"
#include "core/base/encoding.h"
#include "core/base/text.h"

namespace qv {
namespace {

TEST(RandomToken, IsUrlSafe43CharsAndNeverStartsWithHyphen) {
  // With 64 possible characters a hyphen would come first about once in 64 tokens, so 2000 rounds
  // would almost surely show it.
  for (int i = 0; i < 2000; ++i) {
    std::string t = generate_random_token();
    // 32 bytes are 256 bits, which at six bits a character need 43 characters without padding.
    ASSERT_EQ(t.size(), 43u);
    ASSERT_NE(t.front(), '-');
    auto bytes = base64url_decode_nopad(t);
    ASSERT_TRUE(bytes) << t;
    ASSERT_EQ(bytes->size(), 32u);
  }
}

TEST(AgentTokenSecret, BundleIsConsistent) {
  auto s = new_agent_token_secret();
  EXPECT_EQ(s.secret.size(), 47u);
  EXPECT_EQ(s.secret.substr(0, 4), kAgentTokenPrefix);
  EXPECT_EQ(s.token_hash.size(), 64u);
  EXPECT_EQ(s.token_hash, hex_lower(s.token_digest));
  EXPECT_EQ(s.token_hint, agent_token_hint(s.secret));
  // Counted in characters: prefix 4, then 4, the ellipsis and 4 make 13. The ellipsis alone takes
  // three bytes.
  EXPECT_EQ(utf8_length(s.token_hint), 13u);
}

TEST(AgentTokenHint, ShowsFourCharactersFromEachEnd) {
  const std::string p(kAgentTokenPrefix);
  // Below eight characters the two ends would overlap, so none of them is shown.
  EXPECT_EQ(agent_token_hint(p + "1234567"), p + "\u2026");
  EXPECT_EQ(agent_token_hint(p + "12345678"), p + "1234\u20265678");
  EXPECT_EQ(agent_token_hint("legacysecretvalue"), p + "lega\u2026alue");
  EXPECT_EQ(agent_token_hint("abc"), p + "\u2026");
}

TEST(DisplayName, LengthAndRefusedCharacters) {
  set_ui_language(Language::en);
  EXPECT_EQ(validate_display_name("  " + std::string(32, 'n') + "  ").value(), std::string(32, 'n'));
  EXPECT_EQ(validate_display_name("\u3000Claude\u3000").value(), "Claude");
  EXPECT_EQ(validate_display_name("a\u00a0b").value(), "a\u00a0b");
  EXPECT_EQ(validate_display_name("a\u2060b").value(), "a\u2060b");
  for (std::string bad : {std::string(33, 'n'), std::string("   "), std::string()})
    EXPECT_EQ(validate_display_name(bad).error(), "The Velk name must be 1 to 32 characters");
  for (std::string bad : {"a\tb", "a\u200db", "a\u202eb", "a\ufeffb", "a\u0085b"})
    EXPECT_EQ(validate_display_name(bad).error(), "The Velk name contains disallowed control characters");
  // 32 CJK characters are 32 scalar values, not 96 bytes.
  std::string cjk;
  for (int i = 0; i < 32; ++i) cjk += "\u540d";
  EXPECT_TRUE(validate_display_name(cjk));
}

TEST(TokenNote, Rules) {
  set_ui_language(Language::en);
  EXPECT_EQ(validate_token_note("").value(), "");
  EXPECT_EQ(validate_token_note(" x ").value(), "x");
  EXPECT_EQ(validate_token_note(std::string(49, 'x')).error(), "The note cannot exceed 48 characters");
  EXPECT_EQ(validate_token_note("x\x01").error(), "The note contains disallowed control characters");
}

TEST(FolderScope, NormalizesAndDropsCoveredEntries) {
  set_ui_language(Language::en);
  using Set = std::set<std::string>;
  // No scope is valid and follows the global authorization; an empty set is refused.
  EXPECT_FALSE(validate_token_folder_scope(std::nullopt).value().has_value());
  EXPECT_EQ(validate_token_folder_scope(Set{}).error(),
            "Select at least one authorized folder, or set it to follow the global authorization");
  // Outer blanks and slashes go first. Then docs covers docs/sub and work/a covers work/a/b, while
  // workx has no parent here and stays.
  auto ok = validate_token_folder_scope(Set{" /docs/ ", "docs/sub", "work/a/b", "work/a", "workx"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(**ok, (Set{"docs", "work/a", "workx"}));

  // Trouble in the first segment is an alias error; an empty, "." or ".." segment after it is a
  // scope error.
  const std::pair<std::string, std::string> bad[] = {
      {"", "The folder alias is invalid"},
      {"///", "The folder alias is invalid"},
      {"a:b", "The folder alias is invalid"},
      {"a\\b", "The folder alias is invalid"},
      {"a\u200bb", "The folder alias is invalid"},
      {std::string(513, 'a'), "The folder alias is invalid"},
      {std::string(65, 'a') + "/x", "The folder alias is invalid"},
      {"a//b", "The folder scope is invalid"},
      {"a/./b", "The folder scope is invalid"},
      {"a/..", "The folder scope is invalid"},
  };
  for (const auto& [entry, message] : bad)
    EXPECT_EQ(validate_token_folder_scope(Set{entry}).error(), message) << entry;
}

}  // namespace
}  // namespace qv
