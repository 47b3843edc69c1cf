// The tray's inputs and the notification tap as the running program
// computes them from the controller: a real switch request in the registry
// and real approvals in the exec runtime.
#include "app/tray/tray_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/exec/exec_runtime.h"
#include "service/state/service_controller.h"
#include "service/provider_switch/registry.h"

using namespace qv::stores;
using namespace std::chrono_literals;

namespace qv::app {
namespace {

// A controller with an exec runtime and a switch registry of its own. The registry reads its time
// from `now`, so a test moves that time by assigning to it instead of sleeping.
class TrayStatusTest : public ::testing::Test {
 protected:
  TrayStatusTest() : controller(RunProfile{}, default_desktop_state(Language::en), 18790) {
    controller.exec = std::make_shared<exec::ExecRuntime>(exec::ExecRuntimeOptions{});
    // The lambda reads `now` through `this` at each call, so later changes to it reach the
    // registry.
    controller.switches = std::make_shared<service::provider_switch::SwitchRegistry>([this] { return now; });
  }
  // The new request's id.
  std::string request_switch() {
    DesktopState desktop;
    desktop.provider = {TunnelProvider::tailscale, "", "", 443};
    AgentTokenRecord requester;
    requester.id = "tok_requester01";
    auto created =
        service::provider_switch::create_switch_request(*controller.switches, desktop, {true, true, false}, requester,
                                                        {"tailscale_serve", std::nullopt, "move the connection"});
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a
    // string; a failure is recorded and an empty id handed back.
    EXPECT_TRUE(created) << created.error().message;
    return created ? created->request_id : "";
  }
  // The id is fixed, so a second call replaces the entry instead of adding one. The deadline runs
  // on the real steady clock, not on `now`.
  void add_approval() {
    exec::PendingApproval a;
    a.id = "a1";
    a.deadline = std::chrono::steady_clock::now() + 3min;
    controller.exec->lock()->pending[a.id] = a;
  }
  std::string tooltip() { return tray_texts(tray_inputs(controller, std::nullopt)).tooltip; }

  // Declared before the controller, so it is initialised before the registry can ask for the time
  // and outlives the controller.
  service::provider_switch::MonoTime now = service::provider_switch::MonoTime{} + 1000h;
  service::ServiceController controller;
};

constexpr const char* kSwitchLine = "Pending connection switch confirmation";

TEST_F(TrayStatusTest, TheTooltipShowsAWaitingSwitchRequestUntilItIsDecidedOrExpires) {
  EXPECT_EQ(tooltip(), "Quorvane · Paused");
  const std::string id = request_switch();
  EXPECT_EQ(tooltip(), std::string("Quorvane · Paused\n") + kSwitchLine);
  ASSERT_TRUE(service::provider_switch::deny_pending_switch(*controller.switches, id));
  EXPECT_EQ(tooltip(), "Quorvane · Paused");

  request_switch();
  // One second past the expiry. No test code removes the request: reading the tooltip must by
  // itself leave out an expired one.
  now += service::provider_switch::kSwitchExpiry + 1s;
  EXPECT_EQ(tooltip(), "Quorvane · Paused");
}

TEST_F(TrayStatusTest, ANotificationLeadsToWhatWaits) {
  using T = NotificationTarget;
  // The rows fix an order of precedence. A dismissal leads nowhere, whatever waits. Id 2001 leads
  // to the update prompt even while an approval and a switch request wait, and 2002 and 2003 to
  // the main window even when nothing does. For another id or none, waiting work decides: the main
  // window if there is some, else the update prompt.
  struct Case {
    const char* action;
    std::optional<int> id;
    bool approval, switch_request;
    T target;
  };
  const Case cases[] = {
      {"tap", 2002, false, false, T::main_window},
      {"default", 2003, false, false, T::main_window},
      {"tap", 2001, true, true, T::update_prompt},
      {"tap", std::nullopt, false, false, T::update_prompt},
      {"tap", 7, true, false, T::main_window},
      {"tap", std::nullopt, false, true, T::main_window},
      {"dismiss", std::nullopt, true, true, T::none},
  };
  std::string switch_id;
  for (const Case& c : cases) {
    controller.exec->lock()->pending.clear();
    // The controller is shared by all rows, so a request left by the row before must go first. The
    // third row creates one, for example, and the fourth, which wants an approval only, starts by
    // denying it.
    if (!switch_id.empty()) {
      ASSERT_TRUE(service::provider_switch::deny_pending_switch(*controller.switches, switch_id));
    }
    // Forgotten once denied, so that a later row without a request does not deny it a second time.
    switch_id.clear();
    now += service::provider_switch::kSwitchRateWindow;  // a fresh rate window for the next request
    if (c.approval) add_approval();
    if (c.switch_request) switch_id = request_switch();
    EXPECT_EQ(notification_target(controller, c.action, c.id), c.target)
        << c.action << " " << c.id.value_or(-1) << " " << c.approval << c.switch_request;
  }
}

}  // namespace
}  // namespace qv::app
