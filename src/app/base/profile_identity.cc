#include "app/base/profile_identity.h"

namespace qv::app {

namespace {
constexpr Message kDevelopmentSuffix{{" · 开发隔离", " · Development", " · 開発モード", " · 개발 모드"}};
constexpr Message kSetupQaSuffix{{" · 首次配置验收", " · Setup QA", " · 初回設定の確認", " · 초기 설정 검증"}};
}  // namespace

std::string profile_identifier(std::string_view base, const stores::RunProfile& profile, bool dev_home_set, long pid) {
  std::string id(base);
  switch (profile.kind) {
    case stores::ProfileKind::production:
      break;
    case stores::ProfileKind::development:
      id += ".development";
      break;
    case stores::ProfileKind::onboarding_qa:
      id += ".onboarding-qa";
      if (dev_home_set) id += ".isolated-" + std::to_string(pid);
      break;
  }
  return id;
}

std::string window_title(Language language, const stores::RunProfile& profile) {
  std::string title = "Quorvane";
  if (profile.onboarding_qa()) title += localize(language, kSetupQaSuffix);
  else if (!profile.production()) title += localize(language, kDevelopmentSuffix);
  return title;
}

bool has_autostart_flag(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--autostart") return true;
  return false;
}

bool create_window_at_start(bool autostart, bool fresh_setup, const stores::RunProfile& profile) {
  return !(autostart && !fresh_setup && !profile.onboarding_qa());
}

}  // namespace qv::app
