// The Tailscale preflight: the state rules over node statuses, and the
// cache of the command body against the tailscale stand-in.
#include <gtest/gtest.h>

#include "core/base/language.h"
#include "service/standin_fixture.h"
#include "service/startup_load.h"
#include "service/tunnel/preflight.h"

using namespace qv::stores;

using namespace qv::service::tunnel;

namespace qv {
namespace {

using nlohmann::json;

// The order of the rules shows in the first case: the node is offline too, but needing a login
// wins over out_of_sync. A missing BackendState does not stop a node from being ready, an "Online"
// that is the string "no" does not count as false, and blank certificate domains count as none.
TEST(TailscalePreflight, StateFollowsTheFirstRuleThatApplies) {
  struct Case {
    const char* status;  // null: the run failed
    const char* state;
    bool issue;
  } cases[] = {
      {R"({"BackendState":"NeedsLogin","Self":{"Online":false},"CertDomains":["n.ts.net"]})", "logged_out", true},
      {R"({"BackendState":"Running","Self":{"Online":false}})", "out_of_sync", true},
      {R"({"CertDomains":["node.tail.ts.net"]})", "ready", false},
      {R"({"BackendState":"Running","Self":{"Online":true},"CertDomains":["  ",""]})", "https_disabled", false},
      {R"({"BackendState":"Running","Self":{"Online":"no"},"CertDomains":["n.ts.net"]})", "ready", false},
      {R"([1,2])", "https_disabled", false},
      {nullptr, "unknown", false},
  };
  for (const Case& c : cases) {
    // No value means that the run failed, which gives "unknown". A run that printed an array did
    // succeed, so it goes through the rules and ends at https_disabled.
    std::optional<json> status;
    if (c.status) status = json::parse(c.status);
    auto a = preflight_answer(true, status, "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(a["state"], c.state) << (c.status ? c.status : "failed run");
    EXPECT_EQ(a["coordination_issue"], c.issue) << (c.status ? c.status : "failed run");
  }
  auto missing = preflight_answer(false, std::nullopt, "t");
  // The dump is compared as text, so the order of the keys is checked as well as their values.
  EXPECT_EQ(missing.dump(),
            R"({"state":"not_installed","backend_state":null,"health_warnings":[],"coordination_issue":false,"checked_at":"t"})");
}

class PreflightCacheTest : public test::StandInTest {
 protected:
  PreflightCacheTest() {
    set_ui_language(Language::en);
    std::filesystem::create_directories(dir_ / "home");
  }
  std::shared_ptr<service::ServiceController> controller(ProfileKind kind = ProfileKind::production) {
    // The two profiles use separate folders, so the development controller does not load the
    // production one's files.
    return service::load_service_controller(
        RunProfile{kind, dir_ / (kind == ProfileKind::production ? "home" : "dev")});
  }
  std::size_t status_runs() {
    std::size_t n = 0;
    if (!std::filesystem::exists(state_file().string() + ".calls")) return 0;
    for (const auto& c : calls()) n += c == "tailscale status --json";
    return n;
  }
};

TEST_F(PreflightCacheTest, ReusesAnAnswerUntilForced) {
  set_state({{"status", json::parse(R"({"BackendState":"Running","Self":{"Online":true},"CertDomains":["n.ts.net"]})")}});
  auto c = controller();
  auto first = check_tailscale_preflight(*c, false);
  EXPECT_EQ(first["state"], "ready");
  // From here a new run would answer logged_out, so the unchanged "ready" below can only come from
  // the cache. Forcing skips the cache: three checks make two runs.
  set_state({{"status", json::parse(R"({"BackendState":"NeedsLogin"})")}});
  EXPECT_EQ(check_tailscale_preflight(*c, false), first) << "a ready answer is kept for 30 s";
  EXPECT_EQ(check_tailscale_preflight(*c, true)["state"], "logged_out");
  EXPECT_EQ(status_runs(), 2u);

  auto dev = controller(ProfileKind::development);
  // Force does not matter here: a development profile gets null and the run count stays at 2.
  EXPECT_TRUE(check_tailscale_preflight(*dev, true).is_null());
  EXPECT_EQ(status_runs(), 2u) << "simulated tunnels run no tool";
}

}  // namespace
}  // namespace qv
