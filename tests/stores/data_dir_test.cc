#include "core/stores/data_dir.h"

#include <gtest/gtest.h>

#include "core/base/language.h"
#include "platform/env.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kHomeVar = "USERPROFILE";
#else
constexpr const char* kHomeVar = "HOME";
#endif

TEST(ParseProfile, FirstPairCountsAndValuesAreExact) {
  using K = ProfileKind;
  const std::pair<std::vector<std::string>, std::optional<K>> cases[] = {
      {{}, K::production},
      {{"--profile", "production"}, K::production},
      {{"--profile", "dev"}, K::development},
      {{"--profile", "development"}, K::development},
      {{"--profile", "onboarding-qa", "--profile", "dev"}, K::onboarding_qa},
      {{"--profile"}, K::production},
      {{"--profile=dev"}, K::production},
      {{"--autostart", "--profile", "dev"}, K::development},
      {{"--profile", "DEV"}, std::nullopt},
      {{"--profile", "staging"}, std::nullopt},
  };
  set_ui_language(Language::en);
  for (const auto& [args, expected] : cases) {
    auto r = parse_profile_argument(args);
    if (expected) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Unknown runtime profile \"" + args[1] +
                               "\" (profiles: production, development (or dev), onboarding-qa)");
    }
  }
}

TEST(DataHomes, CollisionRule) {
  EXPECT_TRUE(data_homes_collide("/h/.velk-bridge", "/h/.velk-bridge"));
  EXPECT_TRUE(data_homes_collide("/h/.velk-bridge/dev", "/h/.velk-bridge"));
  EXPECT_TRUE(data_homes_collide("/h", "/h/.velk-bridge"));
  EXPECT_TRUE(data_homes_collide("C:\\h\\.velk-bridge\\d", "C:\\h\\.velk-bridge"));
  EXPECT_FALSE(data_homes_collide("/h/.velk-bridge-dev", "/h/.velk-bridge"));
}

// The profile folder comes from the environment on Linux only; Windows asks
// the shell for it.
#ifndef _WIN32
class ProfileHome : public ::testing::Test {
 protected:
  test::TempDir tmp;
  test::ScopedEnv home{kHomeVar, tmp.path().string()};
};

TEST_F(ProfileHome, ProductionDataDirIsInProfileFolder) {
  EXPECT_EQ(bridge_data_dir(), tmp / ".velk-bridge");
  test::ScopedEnv dev("VELK_CONNECTOR_DEV_HOME", std::nullopt);
  auto p = resolve_run_profile({});
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->production());
  EXPECT_EQ(p->data_dir, tmp / ".velk-bridge");
}

TEST_F(ProfileHome, DevelopmentHomeFromEnvironmentAndItsRefusals) {
  set_ui_language(Language::en);
  const std::string collide = "The development data directory cannot point at the production directory";
  struct Case {
    std::optional<std::string> dev_home;
    std::optional<fs::path> expected;
  };
  fs::create_directories(tmp / "work");
  const Case cases[] = {
      {(tmp / "work" / "dev-home").string(), tmp / "work" / "dev-home"},
      {(tmp / ".velk-bridge-dev").string(), tmp / ".velk-bridge-dev"},
      {(tmp / ".velk-bridge").string(), std::nullopt},
      {(tmp / ".velk-bridge" / "inner").string(), std::nullopt},
      {tmp.path().string(), std::nullopt},
      {std::string(), std::nullopt},
  };
  for (const auto& c : cases) {
    test::ScopedEnv dev("VELK_CONNECTOR_DEV_HOME", c.dev_home);
    auto p = resolve_run_profile({"--profile", "dev"});
    if (c.expected) {
      ASSERT_TRUE(p) << p.error();
      EXPECT_EQ(p->data_dir, *c.expected);
      EXPECT_FALSE(p->production());
    } else {
      ASSERT_FALSE(p) << p->data_dir;
      EXPECT_EQ(p.error(), collide);
    }
  }
}

TEST_F(ProfileHome, DevelopmentHomeDefaultsBelowLocalAppData) {
  test::ScopedEnv dev("VELK_CONNECTOR_DEV_HOME", std::nullopt);
  test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  fs::create_directories(tmp / ".local" / "share");
  auto p = resolve_run_profile({"--profile", "onboarding-qa"});
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->onboarding_qa());
  EXPECT_EQ(p->data_dir, tmp / ".local" / "share" / "VelkConnector" / "onboarding-qa");
}

TEST_F(ProfileHome, ConfiguredFoldersExpandAndMissingOnesDrop) {
  fs::create_directories(tmp / "Documents");
  fs::create_directories(tmp / "proj");
  test::write_all(tmp / "file.txt", "x");
  test::ScopedEnv var("QV_TEST_PROJ", (tmp / "proj").string());
  test::ScopedEnv unset("QV_TEST_UNSET", std::nullopt);
  EXPECT_EQ(expand_config_folder("~"), tmp.path().string());
  EXPECT_EQ(expand_config_folder("~/Documents"), (tmp / "Documents").string());
  EXPECT_EQ(expand_config_folder("~\\Documents"), tmp.path().string() + "\\Documents");
  EXPECT_EQ(expand_config_folder("~Documents"), "~Documents");
  EXPECT_EQ(expand_config_folder("%QV_TEST_PROJ%/x"), (tmp / "proj").string() + "/x");
  EXPECT_EQ(expand_config_folder("%QV_TEST_UNSET%/x"), "%QV_TEST_UNSET%/x");
  EXPECT_EQ(expand_config_folder("50%"), "50%");
  EXPECT_EQ(expand_config_folder("%QV_TEST_PROJ%%QV_TEST_UNSET%"), (tmp / "proj").string() + "%QV_TEST_UNSET%");

  auto dirs = existing_config_dirs({{"docs", "~/Documents"},
                                    {"proj", "%QV_TEST_PROJ%"},
                                    {"file", (tmp / "file.txt").string()},
                                    {"gone", (tmp / "missing").string()},
                                    {"unset", "%QV_TEST_UNSET%"}});
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].first, "docs");
  EXPECT_EQ(dirs[0].second, tmp / "Documents");
  EXPECT_EQ(dirs[1].first, "proj");
}
#endif  // _WIN32

TEST(NormalizeDirPath, TrailingSeparatorsDoNotMatter) {
  test::TempDir tmp;
  EXPECT_EQ(normalize_dir_path(tmp.path()), normalize_dir_path(tmp.path().string() + "/"));
  EXPECT_EQ(normalize_dir_path(tmp / "missing" / "x"), (tmp / "missing" / "x").string());
}

}  // namespace
}  // namespace qv
