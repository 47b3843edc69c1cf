// The window's record names the sandbox back end the start-up check of
// the loaded program found, not a code read through another table.
#include <gtest/gtest.h>

#include "app/snapshot/desktop_snapshot.h"
#include "core/base/language.h"
#include "core/exec/exec_runtime.h"
#include "service/startup_load.h"
#include "service/state/service_controller.h"
#include "support/scoped_env.h"

namespace qv::app {
namespace {

TEST(SnapshotSandbox, NamesTheBackEndTheCheckFound) {
  set_ui_language(Language::en);
  test::TempDir home;
  auto controller = service::load_service_controller(stores::RunProfile{stores::ProfileKind::development, home.path()});
  ASSERT_TRUE(controller->exec);
  // The deferred start-up check runs the real probe jobs for this read.
  EXPECT_EQ(service_status_snapshot(*controller)["sandbox_backend"], "linux_bubblewrap");
  exec::apply_sandbox_check(*controller->exec, platform::SandboxBackend::unsupported);
  const auto record = service_status_snapshot(*controller);
  EXPECT_EQ(record["sandbox_backend"], "unsupported");
  EXPECT_EQ(record["exec_enabled"], false);
}

}  // namespace
}  // namespace qv::app
