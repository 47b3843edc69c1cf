// The connection switch registry over a manual monotonic clock: request
// validation, the one request in flight, the rate window, lazy expiry,
// cancellation, the decision transitions and the history bounds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "service/provider_switch/readiness.h"
#include "service/provider_switch/registry.h"

using namespace qv::stores;

namespace qv::service::provider_switch {
namespace {

using namespace std::chrono_literals;
using Kind = SwitchRequestError::Kind;

class SwitchRegistryTest : public ::testing::Test {
 protected:
  SwitchRegistryTest() {
    registry_.install_change_hook([this](SwitchChangeKind k) { hooks_.push_back(k); });
    desktop_.provider = {TunnelProvider::tailscale, "", "", 443};
    requester_.id = "tok_requester01";
    requester_.note = "laptop";
    requester_.token_hint = "abcd…wxyz";
  }
  std::expected<SwitchCreated, SwitchRequestError> ask(std::string provider, std::optional<std::uint16_t> port = {},
                                                       std::string reason = "move the connection",
                                                       const AgentTokenRecord* who = nullptr) {
    return create_switch_request(registry_, desktop_, flags_, who ? *who : requester_,
                                 {std::move(provider), port, std::move(reason)});
  }
  void end_pending() { ASSERT_TRUE(deny_pending_switch(registry_, registry_.contents.pending->id)); }

  MonoTime now_ = MonoTime{} + 1000h;
  SwitchRegistry registry_{[this] { return now_; }};
  std::vector<SwitchChangeKind> hooks_;
  DesktopState desktop_;
  ReadinessFlags flags_{true, true, false};
  AgentTokenRecord requester_;
};

TEST_F(SwitchRegistryTest, ReasonIsTrimmedCountedInCharactersAndFreeOfControls) {
  const std::string too_long = "reason must be 1 to 240 characters";
  const std::string control = "reason contains disallowed control characters";
  std::string kana;
  for (int i = 0; i < 240; ++i) kana += "\xE3\x81\x82";  // U+3042, three bytes
  struct Case {
    std::string reason;
    std::optional<std::string> error;
  } cases[] = {
      {std::string(240, 'a'), std::nullopt},
      {std::string(241, 'a'), too_long},
      {"   ", too_long},
      {"a\tb", control},
      {"\tleading tab", std::nullopt},
      {"zero\u200Djoiner", control},
      {"bidi\u202Eoverride", control},
      {"word\u2060joiner", std::nullopt},
      {kana, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = ask("tailscale_serve", {}, c.reason);
    if (c.error) {
      ASSERT_FALSE(r) << c.reason;
      EXPECT_EQ(r.error().kind, Kind::invalid);
      EXPECT_EQ(r.error().message, *c.error) << c.reason;
    } else {
      ASSERT_TRUE(r) << c.reason << ": " << r.error().message;
      end_pending();
      now_ += 301s;  // a fresh rate window
    }
  }
}

TEST_F(SwitchRegistryTest, TargetsAndPortsFollowTheCurrentProvider) {
  struct Case {
    ProviderSettings current;
    std::string provider;
    std::optional<std::uint16_t> port;
    bool tailscale = true;
    // Created: the target port, address change and exposure change.
    std::optional<std::uint16_t> to_port;
    bool address_will_change = false;
    ExposureChange change = ExposureChange::same_public;
    // Refused instead.
    std::optional<Kind> refused;
    std::string message;
  };
  const ProviderSettings funnel443{TunnelProvider::tailscale, "", "", 443};
  const ProviderSettings funnel0{TunnelProvider::tailscale, "", "", 0};
  const ProviderSettings serve443{TunnelProvider::tailscale_serve, "", "", 443};
  const ProviderSettings serve8443{TunnelProvider::tailscale_serve, "", "", 8443};
  const ProviderSettings cloudflare{TunnelProvider::cloudflare_named, "tunnel-1", "files.example.com", 443};
  const Case cases[] = {
      {funnel443, "tailscale_funnel", {}, true, {}, false, {}, Kind::already_using_target_provider, ""},
      {funnel0, "tailscale_funnel", {}, true, {}, false, {}, Kind::already_using_target_provider, ""},
      {funnel443, "tailscale_funnel", 8443, true, 8443, true, ExposureChange::same_public},
      {funnel443, "tailscale_serve", {}, true, 443, false, ExposureChange::narrow_to_tailnet},
      {serve443, "tailscale_serve", 8443, true, 8443, true, ExposureChange::same_public},
      {serve443, "tailscale_funnel", {}, true, 443, false, ExposureChange::expand_to_public},
      {serve8443, "tailscale_funnel", {}, true, 8443, false, ExposureChange::expand_to_public},
      {cloudflare, "tailscale_funnel", {}, true, 443, true, ExposureChange::same_public},
      {funnel443, "  tailscale_serve ", {}, true, 443, false, ExposureChange::narrow_to_tailnet},
      {funnel443, "Tailscale_Serve", {}, true, {}, false, {}, Kind::invalid,
       "provider must be tailscale_serve, tailscale_funnel, or cloudflare_named"},
      {funnel443, "tailscale_funnel", 8080, true, {}, false, {}, Kind::invalid,
       "Tailscale Funnel only supports HTTPS port 443, 8443, or 10000"},
      {funnel443, "tailscale_funnel", 0, true, {}, false, {}, Kind::invalid,
       "Tailscale Funnel only supports HTTPS port 443, 8443, or 10000"},
      {funnel443, "tailscale_serve", 0, true, {}, false, {}, Kind::invalid, "https_port must be between 1 and 65535"},
      {funnel443, "tailscale_funnel", 8080, false, {}, false, {}, Kind::tailscale_not_ready, ""},
      {funnel443, "cloudflare_named", 443, true, {}, false, {}, Kind::invalid,
       "https_port is not supported for cloudflare_named"},
      {funnel443, "cloudflare_named", {}, true, {}, false, {}, Kind::cloudflare_not_configured, ""},
      {cloudflare, "cloudflare_named", {}, true, {}, false, {}, Kind::already_using_target_provider, ""},
  };
  for (const Case& c : cases) {
    desktop_.provider = c.current;
    flags_.tailscale_cli_ready = c.tailscale;
    auto r = ask(c.provider, c.port);
    const std::string label = c.provider + " " + (c.port ? std::to_string(*c.port) : "-");
    if (c.refused) {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error().kind, *c.refused) << label;
      EXPECT_EQ(r.error().message, c.message) << label;
      continue;
    }
    ASSERT_TRUE(r) << label << ": " << r.error().message;
    EXPECT_EQ(r->to_https_port, c.to_port) << label;
    EXPECT_EQ(r->address_will_change, c.address_will_change) << label;
    EXPECT_EQ(r->exposure_change, c.change) << label;
    EXPECT_EQ(registry_.contents.pending->from_https_port, effective_https_port(c.current)) << label;
    end_pending();
    now_ += 301s;
  }
}

TEST_F(SwitchRegistryTest, CloudflareTargetUsesTheSavedSettingsTrimmed) {
  desktop_.saved_cloudflare = SavedCloudflareSettings{"  tunnel-1 ", "files.example.com"};
  flags_.cloudflared_cli_ready = false;
  auto missing_tool = ask("cloudflare_named");
  ASSERT_FALSE(missing_tool);
  EXPECT_FALSE(missing_tool.error().cloudflared_found);
  flags_.cloudflared_cli_ready = true;
  auto r = ask("cloudflare_named");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->to_https_port, std::nullopt);
  EXPECT_TRUE(r->address_will_change);
  EXPECT_EQ(registry_.contents.pending->target,
            (ProviderSettings{TunnelProvider::cloudflare_named, "tunnel-1", "files.example.com", 443}));
  EXPECT_EQ(switch_created_to_json(*r).dump(),
            R"({"request_id":")" + r->request_id +
                R"(","status":"awaiting_confirmation","from_provider":"tailscale_funnel","to_provider":"cloudflare_named",)"
                R"("to_https_port":null,"exposure_change":"same_public","address_will_change":true,"expires_in_sec":180,)"
                R"("message":"Awaiting local confirmation on Quorvane desktop. Current connection remains active until confirmed."})");
  EXPECT_EQ(r->request_id.size(), 23u);
  EXPECT_TRUE(r->request_id.starts_with("sw_"));
}

TEST_F(SwitchRegistryTest, OneRequestInFlightAndFivePerWindow) {
  ASSERT_TRUE(ask("tailscale_serve"));
  now_ += 30s;
  auto waiting = ask("tailscale_serve", 8443);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().kind, Kind::pending);
  EXPECT_EQ(waiting.error().retry_after_sec, 150u);
  auto confirmed = confirm_pending_switch(registry_, registry_.contents.pending->id);
  ASSERT_TRUE(confirmed);
  auto applying = ask("tailscale_serve");
  ASSERT_FALSE(applying);
  EXPECT_EQ(applying.error().retry_after_sec, 5u);
  finish_switch(registry_, confirmed->id, Status{});

  // Three more created and ended (five in this window), the sixth refused
  // although nothing is in flight; the window starts again after 300 s.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(ask("tailscale_serve")) << i;
    end_pending();
  }
  auto sixth = ask("tailscale_serve");
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error().kind, Kind::rate_limited);
  AgentTokenRecord other = requester_;
  other.id = "tok_other000001";
  ASSERT_TRUE(ask("tailscale_serve", {}, "mine", &other)) << "the window is per token";
  end_pending();
  now_ = registry_.contents.rate_windows.at(requester_.id).start + 300s;
  EXPECT_TRUE(ask("tailscale_serve"));
  EXPECT_EQ(registry_.contents.rate_windows.at(requester_.id).count, 1u);
}

TEST_F(SwitchRegistryTest, WaitingRequestExpiresLazilyAndAgesOut) {
  auto r = ask("tailscale_serve");
  ASSERT_TRUE(r);
  now_ += 179s;
  auto view = lookup_switch_request(registry_, requester_.id, r->request_id);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->expires_in_sec, 1u);
  EXPECT_FALSE(lookup_switch_request(registry_, "tok_other000001", r->request_id)) << "another token's request";

  hooks_.clear();
  now_ += 1s;
  view = lookup_switch_request(registry_, requester_.id, r->request_id);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->status, SwitchStatus::expired);
  EXPECT_EQ(view->expires_in_sec, std::nullopt);
  EXPECT_EQ(hooks_, (std::vector<SwitchChangeKind>{SwitchChangeKind::cleared}));
  EXPECT_FALSE(confirm_pending_switch(registry_, r->request_id)) << "an expired request cannot be confirmed";
  EXPECT_EQ(pending_switch_summary(registry_), nullptr);

  now_ += 600s;
  EXPECT_FALSE(lookup_switch_request(registry_, requester_.id, r->request_id));
}

TEST_F(SwitchRegistryTest, CancelsOnlyTheRequestersAndDecisionsEndIt) {
  auto r = ask("tailscale_serve");
  ASSERT_TRUE(r);
  cancel_switch_for_token(registry_, "tok_other000001", "token revoked");
  EXPECT_TRUE(registry_.contents.pending);
  cancel_switch_for_token(registry_, requester_.id, "token revoked");
  auto view = lookup_switch_request(registry_, requester_.id, r->request_id);
  EXPECT_EQ(view->status, SwitchStatus::denied);
  EXPECT_EQ(view->error, "token revoked");

  now_ += 301s;
  auto second = ask("tailscale_serve");
  ASSERT_TRUE(second);
  EXPECT_EQ(pending_switch_summary(registry_)["status"], "awaiting_confirmation");
  auto confirmed = confirm_pending_switch(registry_, second->request_id);
  ASSERT_TRUE(confirmed);
  EXPECT_FALSE(confirm_pending_switch(registry_, second->request_id)) << "a second click";
  EXPECT_EQ(pending_switch_summary(registry_),
            (nlohmann::json{{"status", "applying"}, {"target_https_port", 443}, {"target_provider", "tailscale_serve"}}));
  finish_switch(registry_, second->request_id, fail("Switch failed: no port"));
  view = lookup_switch_request(registry_, requester_.id, second->request_id);
  EXPECT_EQ(view->status, SwitchStatus::failed);
  EXPECT_EQ(view->error, "Switch failed: no port");
  EXPECT_EQ(pending_switch_summary(registry_), nullptr);
  EXPECT_EQ(hooks_, (std::vector<SwitchChangeKind>{SwitchChangeKind::requested, SwitchChangeKind::cleared,
                                                   SwitchChangeKind::requested, SwitchChangeKind::cleared,
                                                   SwitchChangeKind::finished}));
}

TEST_F(SwitchRegistryTest, HistoryKeepsTheNewestSixteenTerminalEntries) {
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    AgentTokenRecord t = requester_;
    t.id = "tok_" + std::to_string(i);
    auto r = ask("tailscale_serve", {}, "again", &t);
    ASSERT_TRUE(r) << i;
    ids.push_back(r->request_id);
    end_pending();
  }
  (void)tunnel_switch_state(registry_);
  ASSERT_EQ(registry_.contents.history.size(), 16u);
  EXPECT_EQ(registry_.contents.history.front().id, ids[4]);
}

TEST(SwitchReadiness, FlagsAndBodies) {
  DesktopState d;
  d.saved_cloudflare = SavedCloudflareSettings{"tunnel-1", "files.example.com"};
  nlohmann::ordered_json report = {{"cloudflared", false}, {"simulated", false}, {"tailscale", "yes"}};
  ReadinessFlags f = readiness_from_report(report, false, d);
  EXPECT_FALSE(f.tailscale_cli_ready) << "only the boolean true counts";
  EXPECT_FALSE(f.cloudflare_configured) << "settings are not examined without cloudflared";
  f = readiness_from_report(nlohmann::ordered_json::array(), true, d);
  EXPECT_TRUE(f.tailscale_cli_ready && f.cloudflared_cli_ready && f.cloudflare_configured);
  d.provider = {TunnelProvider::cloudflare_named, "tunnel-1", "-bad.example.com", 443};
  EXPECT_FALSE(saved_cloudflare_settings(d)) << "the current provider's settings hold; saved ones are not consulted";
  EXPECT_TRUE(cloudflare_not_configured_body(true).dump().starts_with(R"({"cloudflared_cli_ready":true,"error")"));
  EXPECT_TRUE(tailscale_not_ready_body().dump().starts_with(R"({"error":"tailscale_not_ready","manual_setup_required")"));
}

}  // namespace
}  // namespace qv::service::provider_switch
