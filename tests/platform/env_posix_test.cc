#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/env.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

bool passed_on(const std::string& name) {
  auto entries = environment_entries();
  return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
}

// A rendering choice the program makes for its own libraries reaches them
// but no command it starts; one the user made is neither overridden nor
// held back.
TEST(EnvPosix, VariablesForThisProcessStayOutOfWhatChildrenAreGiven) {
  test::ScopedEnv user("QV_TEST_USER_CHOICE", "user");
  set_env_for_this_process("QV_TEST_USER_CHOICE", "program");
  set_env_for_this_process("QV_TEST_OWN_CHOICE", "program");

  EXPECT_EQ(get_env("QV_TEST_USER_CHOICE"), "user");
  EXPECT_TRUE(passed_on("QV_TEST_USER_CHOICE"));
  EXPECT_EQ(get_env("QV_TEST_OWN_CHOICE"), "program");
  EXPECT_FALSE(passed_on("QV_TEST_OWN_CHOICE"));
  const auto& own = env_names_for_this_process();
  EXPECT_NE(std::find(own.begin(), own.end(), "QV_TEST_OWN_CHOICE"), own.end());
  EXPECT_EQ(std::find(own.begin(), own.end(), "QV_TEST_USER_CHOICE"), own.end());
}

}  // namespace
}  // namespace qv::platform
