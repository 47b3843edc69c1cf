#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

TEST(InstanceLock, OneHolderAtATimeAndFreedWithTheValue) {
  test::TempDir dir;
  const auto file = dir / "instance.lock";
  auto first = InstanceLock::try_acquire(file);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->has_value());
  // A second holder, through a handle of its own, is refused while the
  // first lives, and gets the lock once it is gone.
  auto second = InstanceLock::try_acquire(file);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->has_value());
  first->reset();
  auto third = InstanceLock::try_acquire(file);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_TRUE(third->has_value());
}

TEST(InstanceLock, AFolderThatCannotHoldTheFileIsAnError) {
  test::TempDir dir;
  EXPECT_FALSE(InstanceLock::try_acquire(dir / "missing" / "instance.lock"));
}

}  // namespace
}  // namespace qv::platform
