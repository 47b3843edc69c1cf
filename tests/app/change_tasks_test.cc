#include "app/change_tasks.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace qv::app {
namespace {

TEST(FollowChanges, LaterChangesOnlyBurstsCountOnceEndsOnClose) {
  auto watch = std::make_shared<Watch<int>>(0);
  watch->set(1);  // before the follower: already seen
  int calls = 0;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, follow_changes<int>(watch, *watch, [&] { ++calls; }), boost::asio::detached);
  io.poll();
  EXPECT_EQ(calls, 0);
  watch->set(2);
  watch->set(3);
  watch->mark_changed();
  io.poll();
  EXPECT_EQ(calls, 1);
  watch->set(4);
  io.poll();
  EXPECT_EQ(calls, 2);
  watch->close();
  io.run();  // returns only once the task has ended
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace qv::app
