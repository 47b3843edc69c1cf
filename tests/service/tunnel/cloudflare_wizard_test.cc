// The Cloudflare named-tunnel wizard against the cloudflared stand-in:
// the argument vectors of each step, the refusals before any command
// line, and the sign-in that is never completed.
#include <gtest/gtest.h>

#include "core/base/language.h"
#include "service/standin_fixture.h"
#include "service/tunnel/cloudflare_wizard.h"

using namespace qv::service::tunnel;

namespace qv {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class CloudflareWizard : public test::StandInTest {
 protected:
  CloudflareWizard() { set_ui_language(Language::en); }
  // A sign-in that completes ends as soon as the stand-in exits, however
  // slowly it starts; only the one that never completes waits out a short
  // deadline.
  Result<nlohmann::ordered_json> act(std::string action, std::optional<std::string> name = {},
                                     std::optional<std::string> hostname = {},
                                     std::chrono::milliseconds login_wait = 60s) {
    return cloudflare_action(true, {std::move(action), std::move(name), std::move(hostname)}, login_wait);
  }
  std::vector<std::string> runs() {
    return std::filesystem::exists(state_file().string() + ".calls") ? calls() : std::vector<std::string>{};
  }
};

TEST_F(CloudflareWizard, EachStepRunsItsCommandLine) {
  set_state({{"commands",
              {{"tunnel list --output json", {{"stdout", R"([{"id":"t-1","name":"files"},{"id":"t-2"},7])"}}},
               {"tunnel create new_tunnel-1", {{"stdout", "Created tunnel"}}},
               {"tunnel route dns t-1 files.example.com", {{"stdout", "Added CNAME"}}},
               {"tunnel login", {{"exit", 0}}}}}});
  auto listed = act("list");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->dump(), R"({"tunnels":[{"id":"t-1","name":"files"},{"id":"t-2","name":null},{"id":null,"name":null}]})");
  auto created = act("create", std::string(64 - 11, 'n') + "new_tunnel-");
  EXPECT_FALSE(created) << "the stand-in knows only one name";
  ASSERT_TRUE(act("create", "new_tunnel-1"));
  auto routed = act("route", "t-1", "files.example.com");
  ASSERT_TRUE(routed) << routed.error();
  EXPECT_EQ((*routed)["message"], "The hostname was bound; you can save and test the connection");
  auto login = act("login");
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ((*login)["message"], "Authorization is complete; refresh the tunnel list");
  EXPECT_EQ(runs(), (std::vector<std::string>{
                        "cloudflared tunnel list --output json",
                        "cloudflared tunnel create " + std::string(64 - 11, 'n') + "new_tunnel-",
                        "cloudflared tunnel create new_tunnel-1",
                        "cloudflared tunnel route dns t-1 files.example.com",
                        "cloudflared tunnel login",
                    }));
}

TEST_F(CloudflareWizard, RefusesBeforeAnyCommandLine) {
  const std::string rule = "Tunnel names may only use letters, digits, hyphens, and underscores";
  struct Case {
    std::string action;
    std::optional<std::string> name, hostname;
    std::string error;
  } cases[] = {
      {"Login", {}, {}, "Unknown connection wizard action"},
      {"create", {}, {}, "Enter a name for the new tunnel"},
      {"create", "", {}, rule},
      {"create", std::string(65, 'a'), {}, rule},
      {"create", "two words", {}, rule},
      {"create", "caf\xC3\xA9", {}, rule},
      {"create", "--credentials-file=/tmp/x", {}, rule},
      {"create", "-h", {}, rule},
      {"route", {}, "files.example.com", "Select a tunnel"},
      {"route", "t-1", {}, "Enter a hostname"},
      {"route", "--overwrite-dns", "files.example.com", "Enter a valid tunnel ID or name"},
      {"route", "t-1", "-files.example.com", "Enter a domain name without a scheme, port, or path"},
  };
  for (const Case& c : cases) {
    auto r = act(c.action, c.name, c.hostname);
    ASSERT_FALSE(r) << c.action << " " << c.name.value_or("-");
    EXPECT_EQ(r.error(), c.error) << c.action << " " << c.name.value_or("-");
  }
  EXPECT_TRUE(runs().empty()) << runs().front();
  EXPECT_EQ(cloudflare_action(false, {"list", {}, {}}).error(),
            "Development mode uses simulated adapters; changing production tasks, tunnels, and autostart entries is "
            "forbidden");
}

TEST_F(CloudflareWizard, UnparsableListAndUnfinishedSignIn) {
  set_state({{"commands", {{"tunnel list --output json", {{"stdout", R"({"id":"t-1"})"}}},
                           {"tunnel login", {{"hang", true}}}}}});
  EXPECT_EQ(act("list").error(), "Failed to parse the tunnel list");
  EXPECT_EQ(act("login", {}, {}, 300ms).error(),
            "Waiting for authorization timed out; finish in the browser and try again");
}

TEST(CloudflareWizardTool, MissingToolRefusesEveryAction) {
  set_ui_language(Language::en);
  test::ScopedEnv path("PATH", "/nonexistent");
  for (const char* action : {"login", "list", "nonsense"})
    EXPECT_EQ(cloudflare_action(true, {action, {}, {}}).error(), "Install cloudflared first") << action;
}

}  // namespace
}  // namespace qv
