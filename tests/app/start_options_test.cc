// What the environment may ask of the start in each build: the shipped
// program never serves the page bridge in the production profile, never
// takes trust roots or a release signing key from the environment, and
// follows a test's release host outside production only, whatever it is
// given.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv::app {
namespace {

TEST(StartOptions, TheProductionBridgeAndTheTestCaBelongToThePageTestBuildOnly) {
  struct Case {
    ProfileKind profile;
    Build build;
    bool bridge, trace, ca, feed, key;
  } cases[] = {
      {ProfileKind::production, Build::shipped, false, false, false, false, false},
      {ProfileKind::production, Build::page_test, true, false, true, true, true},
      {ProfileKind::development, Build::shipped, true, true, false, true, false},
      {ProfileKind::onboarding_qa, Build::shipped, true, true, false, true, false},
      {ProfileKind::onboarding_qa, Build::page_test, true, true, true, true, true},
  };
  test::ScopedEnv bridge("QV_PAGE_BRIDGE", "1"), trace("QV_PAGE_CONSOLE", "1"), ca("QV_TEST_CA_FILE", "/tmp/ca.pem");
  test::ScopedEnv manifest("QV_UPDATE_MANIFEST_URL", "https://127.0.0.1:1/latest.json"),
      changelog("QV_CHANGELOG_RAW_BASE", "https://127.0.0.1:1/raw/"), feed_ca("QV_UPDATE_CA_FILE", "/tmp/feed.pem"),
      key("QV_TEST_UPDATE_KEY", "dGVzdCBrZXk=");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.profile) << " " << static_cast<int>(c.build));
    StartOptions o = start_options_from_env(RunProfile{c.profile, "/data"}, c.build);
    EXPECT_EQ(o.page_bridge, c.bridge);
    EXPECT_EQ(o.page_trace, c.trace);
    EXPECT_EQ(o.connection_test_ca_file.has_value(), c.ca);
    EXPECT_EQ(o.update_feed.manifest_url.has_value(), c.feed);
    EXPECT_EQ(o.update_feed.changelog_raw_base.has_value(), c.feed);
    EXPECT_EQ(o.update_feed.ca_file.has_value(), c.feed);
    // The key releases are checked against is the build's in the shipped
    // program, whatever the environment says.
    EXPECT_EQ(o.update_feed.public_key.has_value(), c.key);
  }
}

TEST(StartOptions, NothingIsAskedWithoutTheVariables) {
  test::ScopedEnv bridge("QV_PAGE_BRIDGE", "0"), trace("QV_PAGE_CONSOLE", std::nullopt), ca("QV_TEST_CA_FILE", "");
  test::ScopedEnv manifest("QV_UPDATE_MANIFEST_URL", ""), changelog("QV_CHANGELOG_RAW_BASE", std::nullopt),
      feed_ca("QV_UPDATE_CA_FILE", std::nullopt), key("QV_TEST_UPDATE_KEY", "");
  StartOptions o = start_options_from_env(RunProfile{ProfileKind::production, "/data"}, Build::page_test);
  EXPECT_FALSE(o.page_bridge);
  EXPECT_FALSE(o.page_trace);
  EXPECT_FALSE(o.connection_test_ca_file);
  EXPECT_FALSE(o.update_feed.manifest_url || o.update_feed.changelog_raw_base || o.update_feed.ca_file ||
               o.update_feed.public_key);
}

}  // namespace
}  // namespace qv::app
