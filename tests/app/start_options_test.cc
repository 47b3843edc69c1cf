// What the environment may ask of the start in each build: the shipped
// program never serves the page bridge in the production profile and never
// takes trust roots from the environment, whatever it is given.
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
    bool bridge, trace, ca;
  } cases[] = {
      {ProfileKind::production, Build::shipped, false, false, false},
      {ProfileKind::production, Build::page_test, true, false, true},
      {ProfileKind::development, Build::shipped, true, true, false},
      {ProfileKind::onboarding_qa, Build::shipped, true, true, false},
      {ProfileKind::onboarding_qa, Build::page_test, true, true, true},
  };
  test::ScopedEnv bridge("QV_PAGE_BRIDGE", "1"), trace("QV_PAGE_CONSOLE", "1"), ca("QV_TEST_CA_FILE", "/tmp/ca.pem");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.profile) << " " << static_cast<int>(c.build));
    StartOptions o = start_options_from_env(RunProfile{c.profile, "/data"}, c.build);
    EXPECT_EQ(o.page_bridge, c.bridge);
    EXPECT_EQ(o.page_trace, c.trace);
    EXPECT_EQ(o.connection_test_ca_file.has_value(), c.ca);
  }
}

TEST(StartOptions, NothingIsAskedWithoutTheVariables) {
  test::ScopedEnv bridge("QV_PAGE_BRIDGE", "0"), trace("QV_PAGE_CONSOLE", std::nullopt), ca("QV_TEST_CA_FILE", "");
  StartOptions o = start_options_from_env(RunProfile{ProfileKind::production, "/data"}, Build::page_test);
  EXPECT_FALSE(o.page_bridge);
  EXPECT_FALSE(o.page_trace);
  EXPECT_FALSE(o.connection_test_ca_file);
}

}  // namespace
}  // namespace qv::app
