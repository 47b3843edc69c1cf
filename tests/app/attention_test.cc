/*
 * Checks when a waiting approval or a switch request raises the desktop window and when the window
 * is let go again. A test changes the state of a real ServiceController, calls the refresh by hand
 * with the kind of change, and compares the exact list of operations a fake window recorded. The
 * flags are kept between refreshes, so each step depends on the ones before it in the same test.
 */
#include "app/events/attention.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/snapshot/desktop_snapshot.h"
#include "core/console/approval_runtime.h"
#include "core/exec/exec_runtime.h"
#include "service/state/service_controller.h"

using namespace qv::exec;

using namespace qv::stores;

namespace qv::app {
namespace {

// Records what a refresh does to the window, in order.
class FakeWindow : public AttentionWindow {
 public:
  std::optional<bool> shown;  // none: no window yet
  std::vector<std::string> ops;

  std::optional<bool> visible() const override { return shown; }
  bool exists() const override { return shown.has_value(); }
  // Also updates shown, so that whatever asks visible() later sees the window as it now is.
  Status reveal() override {
    shown = true;
    ops.push_back("reveal");
    return {};
  }
  void set_always_on_top(bool on) override { ops.push_back(on ? "top" : "untop"); }
  void request_attention(bool on) override { ops.push_back(on ? "flash" : "unflash"); }
  bool hide() override {
    shown = false;
    ops.push_back("hide");
    return true;
  }
  void emit_visibility(bool v) override { ops.push_back(v ? "visible" : "hidden"); }
  void emit_snapshot() override { ops.push_back("snapshot"); }
  void schedule_tray_refresh() override { ops.push_back("tray"); }
  // Hands over the operations and leaves the list empty, so each check sees only what happened
  // since the last take.
  std::vector<std::string> take() { return std::exchange(ops, {}); }
};

using Ops = std::vector<std::string>;

// Wires the controller to in-memory exec and approval runtimes. Remote approval starts switched
// off, so by default approvals wait for the desktop.
class AttentionTest : public ::testing::Test {
 protected:
  AttentionTest() : controller(RunProfile{}, default_desktop_state(Language::en), 18790) {
    controller.exec = std::make_shared<ExecRuntime>(ExecRuntimeOptions{});
    controller.approval = std::make_shared<console::RemoteApprovalRuntime>(
        "remote-approval.json", RemoteApprovalStore{}, console::ApprovalClock::now(), RemoteApprovalMode::remote_preferred, false);
  }
  // Puts the approval straight into the pending map and announces nothing, so the test must call
  // exec_change afterwards. The deadline lies three minutes ahead to keep the approval live for
  // the whole test.
  void add_approval(const std::string& id) {
    PendingApproval a;
    a.id = id;
    a.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    controller.exec->lock()->pending[id] = a;
  }
  // Stands in for a decision by dropping the entry; here too the refresh is a separate step.
  void decide(const std::string& id) { controller.exec->lock()->pending.erase(id); }
  void exec_change(ExecEventKind kind) { refresh_after_exec_change(controller, window, flags, kind); }
  void remote(bool enabled, RemoteApprovalMode mode) {
    controller.approval->enabled.store(enabled);
    controller.approval->set_mode(mode);
  }

  service::ServiceController controller;
  FakeWindow window;
  // What one refresh leaves for the next, such as the need to hide the window again on release.
  AttentionFlags flags;
};

TEST_F(AttentionTest, AHiddenWindowIsRaisedForANewApprovalAndHiddenAgainOnceDecided) {
  window.shown = false;
  add_approval("a1");
  exec_change(ExecEventKind::approval_requested);
  EXPECT_EQ(window.take(), (Ops{"reveal", "top", "flash", "snapshot", "tray"}));
  decide("a1");
  exec_change(ExecEventKind::approvals_cleared);
  // The snapshot comes before the hide, while the window is still visible, since a hidden window
  // is sent none.
  EXPECT_EQ(window.take(), (Ops{"snapshot", "untop", "unflash", "hide", "hidden", "tray"}));
}

TEST_F(AttentionTest, AWindowThatWasVisibleIsReleasedButNeverHidden) {
  window.shown = true;
  add_approval("a1");
  exec_change(ExecEventKind::approval_requested);
  EXPECT_EQ(window.take(), (Ops{"reveal", "top", "flash", "snapshot", "tray"}));
  decide("a1");
  exec_change(ExecEventKind::approvals_cleared);
  // The window was up before the raise, so the release undoes only the topmost and flashing state.
  EXPECT_EQ(window.take(), (Ops{"snapshot", "untop", "unflash", "tray"}));
}

TEST_F(AttentionTest, EachApprovalRaisesOnceAndTheWindowStaysUpWhileOneWaits) {
  window.shown = false;
  add_approval("a1");
  exec_change(ExecEventKind::approval_requested);
  window.take();
  exec_change(ExecEventKind::approval_requested);  // nothing new: no second raise
  EXPECT_EQ(window.take(), (Ops{"snapshot", "tray"}));
  add_approval("a2");
  exec_change(ExecEventKind::approval_requested);
  EXPECT_EQ(window.take(), (Ops{"reveal", "top", "flash", "snapshot", "tray"}));
  decide("a1");
  exec_change(ExecEventKind::approvals_cleared);
  // a2 still waits, so deciding a1 releases nothing.
  EXPECT_EQ(window.take(), (Ops{"snapshot", "tray"}));
  decide("a2");
  exec_change(ExecEventKind::approvals_cleared);
  // The window was already visible when a2 raised it, but hidden before the first raise, and that
  // first state is what the release restores.
  EXPECT_EQ(window.take(), (Ops{"snapshot", "untop", "unflash", "hide", "hidden", "tray"}));
}

TEST_F(AttentionTest, WhoApprovesDecidesWhetherAnApprovalRaises) {
  struct Case {
    bool enabled;
    RemoteApprovalMode mode;
    bool watching;  // a paired device has a console poll open
    bool raises;
  };
  // With remote approval off the mode does not matter and the desktop raises, even for
  // remote_only. With it on, both raises although a device is watching, remote_only never does,
  // and remote_preferred raises only while no device is watching.
  const Case cases[] = {
      {false, RemoteApprovalMode::remote_only, false, true},
      {true, RemoteApprovalMode::both, true, true},
      {true, RemoteApprovalMode::remote_preferred, false, true},
      {true, RemoteApprovalMode::remote_preferred, true, false},
      {true, RemoteApprovalMode::remote_only, false, false},
  };
  {
    // The device is registered once under the id that the rows mark as online. The block gives the
    // lock back before the first refresh.
    WriterLock lock(controller.approval->store_mutex);
    controller.approval->store.devices.push_back(RemoteApprovalDeviceRecord{.id = "dev-phone"});
  }
  for (const auto& c : cases) {
    remote(c.enabled, c.mode);
    {
      MutexLock lock(controller.approval->online_mutex);
      controller.approval->online.clear();
      // Presence in the map is what stands for an open poll.
      if (c.watching) controller.approval->online["dev-phone"] = std::uint64_t{1};
    }
    controller.exec->lock()->pending.clear();
    window.shown = false;
    window.take();
    add_approval("a1");
    exec_change(ExecEventKind::approval_requested);
    const Ops ops = window.take();
    // A raise starts with "reveal", so the first operation tells the two outcomes apart; the rest
    // of the order is checked in the other tests.
    EXPECT_EQ(!ops.empty() && ops.front() == "reveal", c.raises) << c.enabled << int(c.mode) << c.watching;
  }
}

TEST_F(AttentionTest, ConsoleFallbackRaisesOnlyWhenTheConsoleIsPreferredAndIdle) {
  remote(true, RemoteApprovalMode::remote_preferred);
  window.shown = false;
  add_approval("a1");
  // The console is preferred but nobody was told there, so the desktop takes over.
  exec_change(ExecEventKind::approval_unannounced);
  EXPECT_EQ(window.take(), (Ops{"reveal", "top", "flash", "snapshot", "tray"}));
  // With remote approval off, the same event brings no raise for a2, only an update of the visible
  // window.
  remote(false, RemoteApprovalMode::remote_preferred);
  add_approval("a2");
  exec_change(ExecEventKind::approval_unannounced);
  EXPECT_EQ(window.take(), (Ops{"snapshot", "tray"}));
}

TEST_F(AttentionTest, SwitchRequestsRaiseAlwaysAndAWaitingApprovalKeepsTheWindowUp) {
  // In this mode an approval would not raise the window; a switch request does all the same.
  remote(true, RemoteApprovalMode::remote_only);
  window.shown = false;
  refresh_desktop_state(controller, window, flags, SwitchChangeKind::switch_requested, true);
  EXPECT_EQ(window.take(), (Ops{"reveal", "top", "flash", "snapshot", "tray"}));
  // An approval waits for the desktop: settling the switch keeps the raise.
  remote(false, RemoteApprovalMode::remote_preferred);
  add_approval("a1");
  refresh_desktop_state(controller, window, flags, SwitchChangeKind::switch_settled, false);
  // Settled, but neither "untop" nor "hide" follows: the one raise now serves a1 and ends only
  // when a1 is decided.
  EXPECT_EQ(window.take(), (Ops{"snapshot", "tray"}));
  decide("a1");
  exec_change(ExecEventKind::approvals_cleared);
  EXPECT_EQ(window.take(), (Ops{"snapshot", "untop", "unflash", "hide", "hidden", "tray"}));
}

TEST_F(AttentionTest, AnApprovalThatRanOutIsEndedNotListedAndReleasesTheWindow) {
  std::vector<ExecEventKind> heard;
  controller.exec->install_event_listener([&](ExecEventKind k) { heard.push_back(k); });
  window.shown = false;
  {
    // The block ends the hold on the state before the refresh needs it.
    auto state = controller.exec->lock();
    ExecJob job;
    job.job_id = "j1";
    // Job and approval name each other by id; through this pair the end of the approval can reach
    // the job.
    job.approval_id = "a1";
    state->jobs.emplace("j1", std::move(job));
    PendingApproval a;
    a.id = "a1";
    a.job_id = "j1";
    a.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    state->pending["a1"] = a;
  }
  exec_change(ExecEventKind::approval_requested);
  EXPECT_EQ(window.take(), (Ops{"reveal", "top", "flash", "snapshot", "tray"}));

  // Nobody decides; its time runs out before anything else looks at it.
  controller.exec->lock()->pending["a1"].deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  // Just asking for the live approvals ends the overdue one: it leaves the pending map, its job
  // becomes expired and the listener hears one approvals_cleared.
  EXPECT_TRUE(live_pending_approvals(*controller.exec).empty());
  {
    auto state = controller.exec->lock();
    EXPECT_FALSE(state->pending.contains("a1"));
    EXPECT_EQ(state->jobs.at("j1").status, ExecJobStatus::expired);
  }
  EXPECT_EQ(heard, std::vector{ExecEventKind::approvals_cleared});
  // The listener above only takes notes, so the refresh that would follow the event is called
  // here.
  exec_change(ExecEventKind::approvals_cleared);
  EXPECT_EQ(window.take(), (Ops{"snapshot", "untop", "unflash", "hide", "hidden", "tray"}));
}

TEST_F(AttentionTest, OtherChangesSendASnapshotOnlyToAVisibleWindow) {
  window.shown = false;
  exec_change(ExecEventKind::state_changed);
  EXPECT_EQ(window.take(), (Ops{"tray"}));
  // No window at all is treated like a hidden one: the tray is refreshed and no snapshot is sent.
  window.shown = std::nullopt;
  exec_change(ExecEventKind::approvals_cleared);
  EXPECT_EQ(window.take(), (Ops{"tray"}));
  window.shown = true;
  exec_change(ExecEventKind::state_changed);
  EXPECT_EQ(window.take(), (Ops{"snapshot", "tray"}));
}

}  // namespace
}  // namespace qv::app
