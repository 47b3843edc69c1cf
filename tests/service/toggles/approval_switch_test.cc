// The remote-approval switch as the window's command runs it: switching
// off ends the console's sessions and its pairing code, so the next
// switch-on starts with no device counted as watching.
#include <gtest/gtest.h>

#include "core/console/approval_runtime.h"
#include "core/console/presence.h"
#include "service/operations/operations_fixture.h"
#include "service/toggles/approval_switch.h"

using namespace qv::stores;

namespace qv::service {
namespace {

using test::run_on;

class ApprovalSwitch : public test::OperationsHome {
 protected:
  Status set(bool enabled) { return run_on(rt_, set_remote_approval_config(controller_, enabled, RemoteApprovalMode::remote_preferred)); }
};

TEST_F(ApprovalSwitch, SwitchingOffEndsTheSessionsAndThePairingCode) {
  console::RemoteApprovalRuntime& ra = *controller_->approval;
  ASSERT_TRUE(set(true));
  {
    // A device whose last poll ended a moment ago, still within its grace.
    MutexLock lock(ra.online_mutex);
    ra.online["dev-recent"] = console::ApprovalClock::now() + console::kPresenceGrace;
  }
  {
    MutexLock lock(ra.pairing_mutex);
    ra.pairing = console::PendingPairing{.expires = console::ApprovalClock::now() + std::chrono::minutes(5)};
  }
  ASSERT_TRUE(console::has_active_console_clients(ra));

  ASSERT_TRUE(set(false));
  {
    MutexLock lock(ra.pairing_mutex);
    EXPECT_FALSE(ra.pairing) << "the pairing code outlived the switch-off";
  }
  ASSERT_TRUE(set(true));
  EXPECT_FALSE(console::has_active_console_clients(ra)) << "a session came back with the switch-on";
  EXPECT_EQ(nlohmann::json::parse(test::read_all(home_ / "desktop-state.json"))["remote_approval_enabled"], true);
}

}  // namespace
}  // namespace qv::service
