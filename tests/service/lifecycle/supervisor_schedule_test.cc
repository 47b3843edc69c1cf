#include "service/lifecycle/supervisor_schedule.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/manual_clock.h"

namespace qv::service {
namespace {

namespace asio = boost::asio;
using std::chrono::seconds;

TEST(SupervisorPause, DoublesFromFifteenToAtMostTwoMinutes) {
  const struct {
    std::uint32_t n;
    int s;
  } cases[] = {{0, 15}, {1, 15}, {2, 30}, {3, 60}, {4, 120}, {5, 120}, {UINT32_MAX, 120}};
  for (const auto& c : cases) EXPECT_EQ(supervisor_pause(c.n), seconds(c.s)) << c.n;
}

// A controller whose passes report a scripted run of unhealthy counts.
struct FakeController {
  std::vector<std::uint32_t> script;
  std::size_t passes = 0;
  std::uint32_t unhealthy = 0;
  bool shutting_down = false;
};

struct FakeOps {
  bool shutting_down(FakeController& c) { return c.shutting_down; }
  asio::awaitable<void> run_pass(std::shared_ptr<FakeController> c) {
    c->unhealthy = c->passes < c->script.size() ? c->script[c->passes] : c->unhealthy;
    ++c->passes;
    co_return;
  }
  asio::awaitable<std::uint32_t> unhealthy_count(FakeController& c) { co_return c.unhealthy; }
};

class SupervisorLoopTest : public ::testing::Test {
 protected:
  // Ends a loop that still sleeps, so that its frame does not outlive the
  // test holding the clock.
  ~SupervisorLoopTest() override {
    if (controller_) controller_->shutting_down = true;
    clock_->advance(std::chrono::hours(24));
    io_.poll();
  }
  void start() {
    // Named values moved in: g++ 12 mishandles temporaries bound to a
    // coroutine's by-value parameters.
    std::weak_ptr<FakeController> weak = controller_;
    std::shared_ptr<SupervisorClock> clock = clock_;
    FakeOps ops;
    auto loop = run_supervisor_loop<FakeController>(std::move(weak), std::move(clock), std::move(ops));
    asio::co_spawn(io_, std::move(loop), [this](std::exception_ptr) { ended_ = true; });
    io_.poll();
  }
  // Lets the pending sleep run out and the next pass happen.
  void next_pass(seconds pause) {
    clock_->advance(pause - seconds(1));
    io_.poll();
    ASSERT_EQ(clock_->sleepers(), 1u) << "woke before the pause was over";
    clock_->advance(seconds(1));
    io_.poll();
  }

  asio::io_context io_;
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  std::shared_ptr<FakeController> controller_ = std::make_shared<FakeController>();
  bool ended_ = false;
};

TEST_F(SupervisorLoopTest, FirstPassRunsAtOnceThenBacksOffWithFailuresAndResets) {
  // Failures 1..5, then a toggle or healthy check brings the count to 0.
  controller_->script = {1, 2, 3, 4, 5, 0, 1};
  start();
  EXPECT_EQ(controller_->passes, 1u);
  const int pauses[] = {15, 30, 60, 120, 120, 15};
  for (int p : pauses) {
    next_pass(seconds(p));
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(controller_->passes, 7u);
  std::vector<test::ManualClock::duration> expected;
  for (int p : {15, 30, 60, 120, 120, 15, 15}) expected.push_back(seconds(p));
  EXPECT_EQ(clock_->requested(), expected);
  EXPECT_FALSE(ended_);
}

TEST_F(SupervisorLoopTest, EndsBeforeTheNextPassWhenShuttingDown) {
  start();
  controller_->shutting_down = true;
  clock_->advance(seconds(15));
  io_.poll();
  EXPECT_TRUE(ended_);
  EXPECT_EQ(controller_->passes, 1u);
}

TEST_F(SupervisorLoopTest, HoldsNoReferenceWhileSleepingAndEndsWhenControllerIsGone) {
  start();
  std::weak_ptr<FakeController> weak = controller_;
  controller_.reset();
  EXPECT_TRUE(weak.expired()) << "the sleeping loop kept the controller alive";
  clock_->advance(seconds(15));
  io_.poll();
  EXPECT_TRUE(ended_);
}

PassFacts running_tailscale() {
  PassFacts f;
  f.desired_enabled = true;
  f.owns_tunnel = true;
  f.ownership_none = false;
  f.surface_ready = true;
  f.server_running = true;
  return f;
}

TEST(SupervisorPass, FirstPartDecisions) {
  const struct {
    const char* name;
    void (*change)(PassFacts&);
    PassAction want;
  } cases[] = {
      {"healthy tailscale is checked from outside", [](PassFacts&) {}, PassAction::check},
      {"shutting down", [](PassFacts& f) { f.shutting_down = true; }, PassAction::nothing},
      {"update installing", [](PassFacts& f) { f.update_in_progress = true; }, PassAction::nothing},
      {"paused with own tunnel stops", [](PassFacts& f) { f.desired_enabled = false; }, PassAction::stop},
      {"paused, nothing of ours up",
       [](PassFacts& f) {
         f.desired_enabled = false;
         f.owns_tunnel = false;
       },
       PassAction::nothing},
      {"no surface", [](PassFacts& f) { f.surface_ready = false; }, PassAction::nothing},
      {"start blocked", [](PassFacts& f) { f.start_blocked = true; }, PassAction::nothing},
      {"conflict waits for the user",
       [](PassFacts& f) {
         f.health_conflict = true;
         f.server_running = false;
       },
       PassAction::nothing},
      {"no ownership starts",
       [](PassFacts& f) {
         f.ownership_none = true;
         f.owns_tunnel = false;
       },
       PassAction::start},
      {"cloudflare always restarts", [](PassFacts& f) { f.provider_is_cloudflare = true; }, PassAction::start},
      {"tunnel forwards elsewhere", [](PassFacts& f) { f.served_port_differs = true; }, PassAction::start},
      {"server task ended", [](PassFacts& f) { f.server_running = false; }, PassAction::start},
  };
  for (const auto& c : cases) {
    PassFacts f = running_tailscale();
    c.change(f);
    EXPECT_EQ(decide_pass(f), c.want) << c.name;
  }
}

TEST(SupervisorPass, ThirdPartDiscardsStaleOutcomes) {
  RecheckFacts base;
  base.noted_generation = 7;
  base.generation = 7;
  base.desired_enabled = true;
  base.server_running = true;
  const struct {
    const char* name;
    void (*change)(RecheckFacts&);
    RecheckAction want;
  } cases[] = {
      {"fresh healthy outcome is published", [](RecheckFacts&) {}, RecheckAction::start_tunnel},
      {"a toggle ran meanwhile", [](RecheckFacts& f) { f.generation = 8; }, RecheckAction::discard},
      {"paused meanwhile", [](RecheckFacts& f) { f.desired_enabled = false; }, RecheckAction::discard},
      {"shutting down", [](RecheckFacts& f) { f.shutting_down = true; }, RecheckAction::discard},
      {"update installing", [](RecheckFacts& f) { f.update_in_progress = true; }, RecheckAction::discard},
      {"probe failed on a listener that took the connection", [](RecheckFacts& f) { f.api_down = true; },
       RecheckAction::keep_listener},
      {"probe refused: nothing listens",
       [](RecheckFacts& f) {
         f.api_down = true;
         f.no_listener = true;
       },
       RecheckAction::restart},
      {"server ended", [](RecheckFacts& f) { f.server_running = false; }, RecheckAction::restart},
      {"stale even when down",
       [](RecheckFacts& f) {
         f.generation = 9;
         f.api_down = true;
       },
       RecheckAction::discard},
  };
  for (const auto& c : cases) {
    RecheckFacts f = base;
    c.change(f);
    EXPECT_EQ(decide_recheck(f), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qv::service
