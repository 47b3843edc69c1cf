/*
 * Checks that fresh_setup() holds for one of the four combinations of the controller's two flags:
 * a fresh install without legacy data ready.
 */
#include <gtest/gtest.h>

#include "app/desktop_app.h"

namespace qv::app {
namespace {

TEST(FreshSetup, OnlyAFirstStartWithNothingInitialized) {
  struct Case {
    bool legacy_ready, fresh_install, expected;
  };
  const Case cases[] = {{false, true, true}, {true, true, false}, {false, false, false}, {true, false, false}};
  for (const auto& c : cases) {
    RunProfile home;
    service::ServiceController controller(home, default_desktop_state(Language::en), 18790);
    // Both flags are set by hand, overriding whatever construction left there.
    controller.legacy_ready = c.legacy_ready;
    controller.fresh_install = c.fresh_install;
    EXPECT_EQ(fresh_setup(controller), c.expected) << c.legacy_ready << c.fresh_install;
  }
}

}  // namespace
}  // namespace qv::app
