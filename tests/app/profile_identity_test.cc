/*
 * Checks what a run's profile decides at start-up: the application identifier, the window title
 * and whether the window is created at once. Each test passes a RunProfile with just its kind set,
 * the other fields keeping their defaults, and compares the result with fixed values. The search
 * for the autostart flag in the arguments is checked beside the window rule it belongs to.
 */
#include "app/base/profile_identity.h"

#include <gtest/gtest.h>

using namespace qv::stores;

namespace qv::app {
namespace {

RunProfile profile(ProfileKind k) {
  RunProfile p;
  p.kind = k;
  return p;
}

TEST(ProfileIdentity, IdentifierSuffixes) {
  const auto prod = profile(ProfileKind::production), dev = profile(ProfileKind::development),
             qa = profile(ProfileKind::onboarding_qa);
  // The third argument asks for isolation and the fourth tells isolated runs apart. Production and
  // development give the same plain identifiers even with true and 42; the QA profile is the one
  // that adds them.
  EXPECT_EQ(profile_identifier("app.q", prod, true, 42), "app.q");
  EXPECT_EQ(profile_identifier("app.q", dev, true, 42), "app.q.development");
  EXPECT_EQ(profile_identifier("app.q", qa, false, 42), "app.q.onboarding-qa");
  // Isolated runs never share an identifier, so they never hand over.
  EXPECT_EQ(profile_identifier("app.q", qa, true, 42), "app.q.onboarding-qa.isolated-42");
  EXPECT_NE(profile_identifier("app.q", qa, true, 43), profile_identifier("app.q", qa, true, 42));
}

TEST(ProfileIdentity, TitleFollowsTheGivenLanguage) {
  struct Case {
    ProfileKind kind;
    Language language;
    const char* title;
  };
  const Case cases[] = {
      {ProfileKind::production, Language::en, "Quorvane"},
      {ProfileKind::production, Language::zh_cn, "Quorvane"},
      {ProfileKind::development, Language::zh_cn, "Quorvane · 开发隔离"},
      {ProfileKind::development, Language::en, "Quorvane · Development"},
      {ProfileKind::development, Language::ja, "Quorvane · 開発モード"},
      {ProfileKind::development, Language::ko, "Quorvane · 개발 모드"},
      {ProfileKind::onboarding_qa, Language::zh_cn, "Quorvane · 首次配置验收"},
      {ProfileKind::onboarding_qa, Language::en, "Quorvane · Setup QA"},
      {ProfileKind::onboarding_qa, Language::ja, "Quorvane · 初回設定の確認"},
      {ProfileKind::onboarding_qa, Language::ko, "Quorvane · 초기 설정 검증"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_title(c.language, profile(c.kind)), c.title);
}

TEST(ProfileIdentity, AutostartHidesTheWindowOnlyAfterSetupOutsideQa) {
  using K = ProfileKind;
  struct Case {
    K kind;
    bool autostart, fresh, expected;
  };
  // Fields run kind, autostart, fresh, expected. Production with autostart creates no window, but
  // a fresh home brings it back; QA creates it even with autostart on a home that is not fresh.
  const Case cases[] = {
      {K::production, false, false, true}, {K::production, true, false, false}, {K::production, true, true, true},
      {K::development, true, false, false}, {K::onboarding_qa, true, false, true}, {K::onboarding_qa, false, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(create_window_at_start(c.autostart, c.fresh, profile(c.kind)), c.expected)
        << static_cast<int>(c.kind) << c.autostart << c.fresh;
  // The flag may stand anywhere in the list but must match exactly: a value after it or another
  // letter case does not count.
  EXPECT_TRUE(has_autostart_flag({"--profile", "dev", "--autostart"}));
  EXPECT_FALSE(has_autostart_flag({"--autostart=1", "--Autostart"}));
  EXPECT_FALSE(has_autostart_flag({}));
}

}  // namespace
}  // namespace qv::app
