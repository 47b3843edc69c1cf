/*
 * Publishes a series of service statuses and checks both results: the status held in the channel,
 * also in its JSON form, and the records appended to the log. The publish() helper passes the same
 * channel, log and desktop state each time, so a call is judged against what the one before it
 * left. The order of calls within a test therefore matters: whether a line is logged, a warning
 * appears or a test result is kept depends on the previous status.
 */
#include "service/state/publish_status.h"

#include <gtest/gtest.h>

#include "core/stores/log_records.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

class PublishStatus : public ::testing::Test {
 protected:
  // The log is opened inside dir_, so dir_ has to stay declared before log_.
  PublishStatus() : log_(open_log_store(dir_ / "server.log", "runtime")) {
    desktop_.desired_enabled = true;
  }

  // desktop_ is read afresh at each call, so a test can change the provider between two calls and
  // see the effect at once.
  void publish(service::ServiceHealth h, service::TunnelCheck check, std::string note, bool api_up = true) {
    service::publish_service_status(channel_, log_.get(), desktop_, h, api_up, std::move(check), std::move(note), 18790);
  }
  // (level, message) of every tunnel record written so far.
  std::vector<std::pair<std::string, std::string>> lines() const {
    // Each record is one JSON object on a line of its own. The text is cut at the newlines, and
    // the category is checked on the way, so a record of another kind fails the test that reads
    // the lines.
    std::vector<std::pair<std::string, std::string>> out;
    std::string text = test::read_all(dir_ / "server.log");
    std::size_t at = 0;
    while (at < text.size()) {
      auto nl = text.find('\n', at);
      auto j = nlohmann::json::parse(text.substr(at, nl - at));
      EXPECT_EQ(j["category"], "tunnel");
      out.emplace_back(j["level"], j["message"]);
      at = nl + 1;
    }
    return out;
  }

  test::TempDir dir_;
  std::shared_ptr<LogStore> log_;
  DesktopState desktop_;
  // Starts with an empty status, against which the first publish of a test is compared.
  service::StatusChannel channel_{service::ServiceStatus{}};
};

TEST_F(PublishStatus, NineteenKeysInOrderNullWhereAbsent) {
  publish(service::ServiceHealth::degraded, service::TunnelCheck{}, "note");
  // ordered_json keeps the keys as they stand in the text; the plain json type would sort them by
  // name and hide a change of order.
  auto j = nlohmann::ordered_json::parse(*service::service_status_to_json(service::current_service_status(channel_)));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "health", "api_up", "funnel_up", "url", "enabled", "last_check", "note",
                      "api_port", "cloudflared_running", "cloudflare_diagnostic", "agent_probe_at",
                      "public_verified", "agent_public_verified", "agent_probe_inconclusive",
                      "agent_peer_verified_at", "tailscale_out_of_sync", "tailscale_health",
                      "effective_https_port", "relocated_from"}));
  EXPECT_EQ(j["health"], "Degraded");
  EXPECT_EQ(j["enabled"], true);
  EXPECT_EQ(j["api_port"], 18790);
  EXPECT_TRUE(j["url"].is_null());
  EXPECT_TRUE(j["cloudflared_running"].is_null());
  EXPECT_TRUE(j["cloudflare_diagnostic"].is_null());
  // An empty list of warnings stays an array, unlike the absent single values above, which become
  // null.
  EXPECT_EQ(j["tailscale_health"], nlohmann::ordered_json::array());
  // Whole seconds with a numeric offset: 19 characters for 2026-01-01T00:00:00 and 6 for +00:00
  // make 25.
  EXPECT_EQ(j["last_check"].get<std::string>().size(), 25u);
  EXPECT_TRUE(j["last_check"].get<std::string>().ends_with("+00:00"));
}

TEST_F(PublishStatus, CheckMembersReachTheStatus) {
  service::TunnelCheck up_not_ready;
  up_not_ready.up = true;
  up_not_ready.url = "https://node.ts.net";
  up_not_ready.failure = service::CloudflaredFailure{"edge failed", "2026-01-01T00:00:00+00:00"};
  up_not_ready.effective_https_port = 8443;
  up_not_ready.relocated_from = 443;
  publish(service::ServiceHealth::degraded, up_not_ready, "n");
  auto s = service::current_service_status(channel_);
  // The check is up but not ready, and up alone does not count as a working funnel.
  EXPECT_FALSE(s.funnel_up);
  EXPECT_FALSE(s.cloudflared_running);  // null under Tailscale even when up
  EXPECT_EQ(s.url, "https://node.ts.net");
  EXPECT_EQ(s.cloudflare_diagnostic, (service::CloudflareDiagnostic{"edge failed", "2026-01-01T00:00:00+00:00"}));
  EXPECT_EQ(s.effective_https_port, 8443);
  EXPECT_EQ(s.relocated_from, 443);

  // The same check is published again with only the provider changed, so the value now present
  // comes from the provider and not from the check.
  desktop_.provider.kind = TunnelProvider::cloudflare_named;
  publish(service::ServiceHealth::degraded, up_not_ready, "n");
  EXPECT_EQ(current_service_status(channel_).cloudflared_running, true);
}

// Eight calls give seven lines, because a line needs a new health or a new note. The level follows
// the new health: info for starting, up and paused, warning for degraded, error for down and
// conflict.
TEST_F(PublishStatus, ChangeLinesFollowTheNewHealth) {
  publish(service::ServiceHealth::starting, {}, "starting");
  publish(service::ServiceHealth::starting, {}, "starting");  // unchanged: no line
  publish(service::ServiceHealth::up, {}, "starting");         // health changed
  publish(service::ServiceHealth::up, {}, "up now");           // note changed
  publish(service::ServiceHealth::degraded, {}, "degraded");
  publish(service::ServiceHealth::down, {}, "down");
  publish(service::ServiceHealth::conflict, {}, "conflict");
  publish(service::ServiceHealth::paused, {}, "paused");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(lines(), (std::vector<P>{{"info", "starting"}, {"info", "starting"}, {"info", "up now"},
                                     {"warning", "degraded"}, {"error", "down"}, {"error", "conflict"},
                                     {"info", "paused"}}));
}

TEST_F(PublishStatus, OutOfSyncWarningOnlyWhenItAppearsWhileUp) {
  service::TunnelCheck sync;
  sync.out_of_sync = true;
  sync.health_warnings = {"map poll failed"};
  // A state that is out of sync while degraded leaves just the ordinary line for the change.
  publish(service::ServiceHealth::degraded, sync, "a");  // not Up: no warning
  publish(service::ServiceHealth::up, {}, "b");
  publish(service::ServiceHealth::up, sync, "c");  // appears while Up
  publish(service::ServiceHealth::up, sync, "d");  // still out of sync: none
  service::TunnelCheck bare;
  bare.out_of_sync = true;
  // This call is in sync again and so resets the condition; without it the next one would count as
  // still out of sync and give no warning.
  publish(service::ServiceHealth::up, {}, "e");
  // With no health warnings to quote, the text drops the brackets and points to the Tailscale
  // status as well.
  publish(service::ServiceHealth::up, bare, "f");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(lines(),
            (std::vector<P>{
                {"warning", "a"}, {"info", "b"}, {"info", "c"},
                {"warning", "Tailscale appears out of sync with its coordination server (map poll failed); "
                            "check local proxy/VPN routing rules"},
                {"info", "d"}, {"info", "e"}, {"info", "f"},
                {"warning", "Tailscale appears out of sync with its coordination server; check Tailscale "
                            "status and local proxy/VPN routing rules"}}));
}

TEST_F(PublishStatus, ConnectionTestResultSurvivesAnUnchangedEntry) {
  service::TunnelCheck live;
  live.up = live.ready = true;
  live.url = "https://a.ts.net";
  publish(service::ServiceHealth::up, live, "configured");
  // Stands in for a finished connection test by writing its results, with a note of its own,
  // straight into the channel.
  channel_.modify([](service::ServiceStatus& s) {
    s.public_verified = true;
    s.agent_public_verified = true;
    s.agent_probe_at = "2026-01-01T00:00:00+00:00";
    s.note = "verified from this computer";
  });
  // Health, address and note equal those of the first publish, so the results stay, and so does
  // the note of the test, although "configured" is passed again.
  publish(service::ServiceHealth::up, live, "configured");
  auto kept = service::current_service_status(channel_);
  EXPECT_EQ(kept.public_verified, true);
  EXPECT_EQ(kept.agent_public_verified, true);
  EXPECT_EQ(kept.agent_probe_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(kept.note, "verified from this computer");

  // A new address makes the earlier results meaningless, since they were gained for a.ts.net. They
  // are cleared, and the published note takes the place of the one from the test.
  live.url = "https://b.ts.net";
  publish(service::ServiceHealth::up, live, "configured");
  auto cleared = current_service_status(channel_);
  EXPECT_EQ(cleared.public_verified, std::nullopt);
  EXPECT_EQ(cleared.agent_probe_at, std::nullopt);
  EXPECT_EQ(cleared.note, "configured");
}

}  // namespace
}  // namespace qv
