/*
 * Checks how the remote approval runtime starts from a loaded store, how its one change listener
 * is installed and called, and how random salts are formed. A PIN is put into the store under the
 * store mutex, and the lock is released before the runtime is asked whether it has one.
 */
#include "core/console/approval_runtime.h"

#include <set>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ApprovalRuntime, StartsFromTheLoadedStoreWithItsSwitchAndMode) {
  RemoteApprovalStore store;
  console::RemoteApprovalRuntime rt("/data/remote-approval.json", store, console::ApprovalClock::now(), RemoteApprovalMode::remote_only,
                           true);
  EXPECT_TRUE(rt.enabled.load());
  EXPECT_EQ(rt.current_mode(), RemoteApprovalMode::remote_only);
  EXPECT_FALSE(console::has_console_pin(rt));
  {
    std::unique_lock lock(rt.store_mutex);
    rt.store.pin = PinRecord{.salt = std::string(32, 'a'), .hash = std::string(64, 'b')};
  }
  EXPECT_TRUE(console::has_console_pin(rt));
  EXPECT_FALSE(rt.pairing.has_value());
  EXPECT_TRUE(rt.online.empty());
  EXPECT_EQ(rt.lockouts.pin.failures, 0u);
}

TEST(ApprovalRuntime, ChangeListenerIsInstalledOnceAndSkippedWhenEmpty) {
  console::RemoteApprovalRuntime rt("f", {}, console::ApprovalClock::now(), RemoteApprovalMode::both, false);
  rt.notify_changed();  // no listener: nothing happens
  int first = 0, second = 0;
  rt.install_change_listener([&] { ++first; });
  // A second installation is ignored; it does not replace the first listener.
  rt.install_change_listener([&] { ++second; });
  rt.notify_changed();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST(ApprovalRuntime, SaltsAreSixteenFreshBytesInLowerHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    console::RandomSalt s = console::generate_random_salt();
    ASSERT_EQ(s.hex.size(), 32u);
    EXPECT_EQ(s.hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The first two hex digits must give byte 0, which ties the text to the raw bytes beside it.
    EXPECT_EQ(std::stoul(s.hex.substr(0, 2), nullptr, 16), s.bytes[0]);
    seen.insert(s.hex);
  }
  // With sixteen random bytes each, a repeat among eight salts would mean the source is not
  // random.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace qv
