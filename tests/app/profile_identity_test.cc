#include "app/profile_identity.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

RunProfile profile(ProfileKind k) {
  RunProfile p;
  p.kind = k;
  return p;
}

TEST(ProfileIdentity, IdentifierSuffixes) {
  const auto prod = profile(ProfileKind::Production), dev = profile(ProfileKind::Development),
             qa = profile(ProfileKind::OnboardingQa);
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
      {ProfileKind::Production, Language::en, "Quorvane"},
      {ProfileKind::Production, Language::zh_cn, "Quorvane"},
      {ProfileKind::Development, Language::zh_cn, "Quorvane · 开发隔离"},
      {ProfileKind::Development, Language::en, "Quorvane · Development"},
      {ProfileKind::Development, Language::ja, "Quorvane · 開発モード"},
      {ProfileKind::Development, Language::ko, "Quorvane · 개발 모드"},
      {ProfileKind::OnboardingQa, Language::zh_cn, "Quorvane · 首次配置验收"},
      {ProfileKind::OnboardingQa, Language::en, "Quorvane · Setup QA"},
      {ProfileKind::OnboardingQa, Language::ja, "Quorvane · 初回設定の確認"},
      {ProfileKind::OnboardingQa, Language::ko, "Quorvane · 초기 설정 검증"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_title(c.language, profile(c.kind)), c.title);
}

TEST(ProfileIdentity, AutostartHidesTheWindowOnlyAfterSetupOutsideQa) {
  using K = ProfileKind;
  struct Case {
    K kind;
    bool autostart, fresh, expected;
  };
  const Case cases[] = {
      {K::Production, false, false, true}, {K::Production, true, false, false}, {K::Production, true, true, true},
      {K::Development, true, false, false}, {K::OnboardingQa, true, false, true}, {K::OnboardingQa, false, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(create_window_at_start(c.autostart, c.fresh, profile(c.kind)), c.expected)
        << static_cast<int>(c.kind) << c.autostart << c.fresh;
  EXPECT_TRUE(has_autostart_flag({"--profile", "dev", "--autostart"}));
  EXPECT_FALSE(has_autostart_flag({"--autostart=1", "--Autostart"}));
  EXPECT_FALSE(has_autostart_flag({}));
}

}  // namespace
}  // namespace qv::app
