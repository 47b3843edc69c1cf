// Publishing, checking and withdrawing the service's entry against the
// tailscale and cloudflared stand-ins.
#include <gtest/gtest.h>

#include "service/standin_fixture.h"
#include "service/tunnel/owner_record.h"
#include "service/tunnel/publish.h"
#include "service/tunnel/tailscale_check.h"
#include "service/tunnel/tool_report.h"
#include "service/tunnel/tunnel_health.h"
#include "service/tunnel/withdraw.h"

using namespace qv::stores;

using namespace qv::service::tunnel;

namespace qv {
namespace {

using nlohmann::json;

constexpr std::uint16_t kApi = 18790;
// The smallest status of a signed-in, online node. Its certificate domain supplies the host in the
// rule keys and in the public URL.
const json kNode = json::parse(
    R"({"BackendState":"Running","Self":{"Online":true},"CertDomains":["node.tail.ts.net"]})");
// Compared as exact text, so key order and spacing count. The TCP part holds the bare entry of the
// one port, while Web and AllowFunnel keep their host:port keys.
const std::string kFunnelRecord =
    R"({"port":18790,"provider":"tailscale","https_port":443,"mapping":{"AllowFunnel":{"node.tail.ts.net:443":true},)"
    R"("TCP":{"HTTPS":true},"Web":{"node.tail.ts.net:443":{"Handlers":{"/":{"Proxy":"http://127.0.0.1:18790"}}}}}})";

// Builds the node configuration for one HTTPS port forwarding to a local API. Passing an api other
// than kApi, such as 9999, makes the rule look like another app's.
json own_rule(std::uint16_t https_port, bool funnel, std::uint16_t api = kApi) {
  std::string key = "node.tail.ts.net:" + std::to_string(https_port);
  json c;
  c["TCP"][std::to_string(https_port)] = {{"HTTPS", true}};
  c["Web"][key]["Handlers"]["/"] = {{"Proxy", "http://127.0.0.1:" + std::to_string(api)}};
  if (funnel) c["AllowFunnel"][key] = true;
  return c;
}

class TunnelPublish : public test::StandInTest {
 protected:
  TunnelPublish() {
    rt_.api_port = kApi;
    rt_.data_dir = data_.path();
    rt_.tunnels_live = true;
    desktop_.desired_enabled = true;
    // Copies desktop_ at each call, so a provider set after construction still reaches the start.
    env_.desktop_state = [this] { return desktop_; };
    env_.status = &channel_;
    env_.tool_report = &tools_;
    env_.served_names = &names_;
    set_node(kNode, json::object());
  }
  // Releases the child before the members and the base fixture are destroyed, while the temporary
  // data folder still exists.
  ~TunnelPublish() override { rt_.tunnel_child.reset(); }

  // Replaces the status and serve configuration but keeps other keys of the state file, such as
  // the scripted lines and exit code. A missing file starts as an empty object.
  void set_node(const json& status, const json& serve_config) {
    json s = std::filesystem::exists(state_file()) ? state() : json::object();
    s["status"] = status;
    s["serve_config"] = serve_config;
    set_state(s);
  }
  void provider(TunnelProvider kind, std::uint16_t port = 443) {
    desktop_.provider.kind = kind;
    desktop_.provider.https_port = port;
  }
  // By default the previous check is a failure, so the start has no healthy result to lean on and
  // does its full work. Passing a successful check takes the shortcut tested below.
  Status start(bool keep_port = false, Result<service::TunnelCheck> previous = fail("not started")) {
    return start_tunnel(previous, env_, rt_, keep_port);
  }
  service::ServiceStatus status() const { return current_service_status(channel_); }
  // Whether the API would answer a request with this Host.
  bool serves(const std::string& host) const {
    http::RequestHead head;
    head.headers.set(beast_http::field::host, host);
    return names_.accepts(head, 0);
  }
  std::string record() const { return test::read_all(data_ / "tunnel-owner-v2.json"); }
  bool has_record() const { return std::filesystem::exists(data_ / "tunnel-owner-v2.json"); }
  // Calls after the first `skip` ones.
  std::vector<std::string> calls_from(std::size_t skip) const {
    // Clamping skip to the size keeps the iterator inside the vector; a larger skip gives an empty
    // list.
    auto all = calls();
    return {all.begin() + static_cast<long>(std::min(skip, all.size())), all.end()};
  }

  test::TempDir data_;
  service::ServiceRuntime rt_;
  DesktopState desktop_;
  service::StatusChannel channel_{service::ServiceStatus{}};
  MutexGuarded<service::DependencyCache> tools_;
  http::ServedNames names_;
  // Holds pointers to channel_, tools_ and names_ and a lambda over this. Being declared last, it
  // is destroyed before the members it points to.
  TunnelEnvironment env_;
};

TEST_F(TunnelPublish, FunnelIsCreatedRecordedAndConfirmed) {
  provider(TunnelProvider::tailscale);
  ASSERT_TRUE(start()) << status().note;
  // The configuration and the node are both read before anything is changed. The last two commands
  // are the same pair that check_tunnel_health issues on its own further down.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "tailscale funnel status --json", "tailscale status --json",
                         "tailscale funnel --bg --https=443 18790", "tailscale funnel status --json",
                         "tailscale funnel status --json", "tailscale status --json"}));
  EXPECT_EQ(record(), kFunnelRecord);
  EXPECT_EQ(rt_.tunnel_ownership.kind, service::TunnelOwnership::Kind::recorded);
  auto s = status();
  EXPECT_EQ(s.health, service::ServiceHealth::up);
  EXPECT_TRUE(s.funnel_up);
  // Port 443 is the HTTPS default and is left out of the URL; the 8443 case below carries its
  // port.
  EXPECT_EQ(s.url, "https://node.tail.ts.net");
  EXPECT_TRUE(serves("node.tail.ts.net"));
  EXPECT_EQ(s.note, "The tunnel is configured; the public origin is not verified yet");
  EXPECT_EQ(rt_.unhealthy_count, 0u);

  // A healthy previous check keeps everything: no command runs.
  auto before = calls().size();
  auto check = check_tunnel_health(rt_);
  ASSERT_TRUE(check);
  ASSERT_TRUE(start(false, *check));
  // Both commands come from check_tunnel_health itself; the start that follows adds none.
  EXPECT_EQ(calls_from(before), (std::vector<std::string>{"tailscale funnel status --json",
                                                          "tailscale status --json"}));

  // Withdrawal turns exactly this rule off and deletes the record.
  before = calls().size();
  auto outcome = disable_tailscale_route(rt_);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, TeardownOutcome::withdrawn);
  // The configuration is read again before the off command, so that a rule changed in the meantime
  // can be noticed, as in ChangedRuleIsKeptOnWithdrawal.
  EXPECT_EQ(calls_from(before), (std::vector<std::string>{"tailscale funnel status --json",
                                                          "tailscale funnel --https=443 off"}));
  EXPECT_FALSE(has_record());
  EXPECT_EQ(state()["serve_config"]["Web"], json::object());
  EXPECT_EQ(rt_.tunnel_ownership.kind, service::TunnelOwnership::Kind::none);
}

TEST_F(TunnelPublish, ServeIsCreatedWithItsOwnCommands) {
  provider(TunnelProvider::tailscale_serve, 8443);
  ASSERT_TRUE(start()) << status().note;
  // Index 2 is the creating command, after the two status reads.
  EXPECT_EQ(calls()[2], "tailscale serve --bg --https=8443 18790");
  // The empty AllowFunnel object is part of the record. It lets a later withdrawal see that Funnel
  // was off when the rule was made.
  EXPECT_EQ(record(),
            R"({"port":18790,"provider":"tailscale_serve","https_port":8443,"mapping":{"AllowFunnel":{},)"
            R"("TCP":{"HTTPS":true},"Web":{"node.tail.ts.net:8443":{"Handlers":{"/":{"Proxy":"http://127.0.0.1:18790"}}}}}})");
  EXPECT_EQ(status().note,
            "Tailnet forwarding is configured (not exposed to the public internet); the connection is "
            "not verified yet");
  EXPECT_EQ(status().url, "https://node.tail.ts.net:8443");
  EXPECT_TRUE(serves("node.tail.ts.net:8443"));
  // On a port other than 443 the Host header has to include the port, so the bare name is not
  // accepted.
  EXPECT_FALSE(serves("node.tail.ts.net"));
}

TEST_F(TunnelPublish, ExistingRuleIsAdoptedAndNeverChanged) {
  provider(TunnelProvider::tailscale);
  // The rule already has the exact form a start would create: port 443, Funnel on, proxy to 18790.
  set_node(kNode, own_rule(443, true));
  ASSERT_TRUE(start());
  // Each command must be a status query, which shows that nothing was written to the node.
  for (const auto& c : calls()) EXPECT_NE(c.find("status --json"), std::string::npos) << c;
  EXPECT_EQ(rt_.tunnel_ownership.kind, service::TunnelOwnership::Kind::adopted);
  EXPECT_FALSE(has_record());
  EXPECT_EQ(status().health, service::ServiceHealth::up);

  auto before = calls().size();
  auto outcome = disable_tailscale_route(rt_);
  ASSERT_TRUE(outcome);
  // An adopted rule has no record, and ownership alone decides the outcome, so the node is not
  // even queried.
  EXPECT_EQ(*outcome, TeardownOutcome::kept_manual);
  EXPECT_EQ(calls().size(), before);  // no tailscale command at all
  EXPECT_EQ(state()["serve_config"], own_rule(443, true));
}

TEST_F(TunnelPublish, ChangedRuleIsKeptOnWithdrawal) {
  provider(TunnelProvider::tailscale_serve);
  ASSERT_TRUE(start());
  json changed = state()["serve_config"];
  // The recorded mapping has an empty AllowFunnel, so this one key makes the live rule differ from
  // it.
  changed["AllowFunnel"]["node.tail.ts.net:443"] = true;  // the user switched Funnel on
  set_node(kNode, changed);
  auto before = calls().size();
  auto outcome = disable_tailscale_route(rt_);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, TeardownOutcome::kept_modified);
  EXPECT_EQ(calls_from(before), std::vector<std::string>{"tailscale serve status --json"});
  // The record goes away even though the rule stays, so the service gives up its claim to a rule
  // the user has edited.
  EXPECT_FALSE(has_record());
  EXPECT_EQ(state()["serve_config"], changed);
}

TEST_F(TunnelPublish, RuleCreatedBeforeARestartIsWithdrawnByThePause) {
  provider(TunnelProvider::tailscale);
  ASSERT_TRUE(start());
  // A new process: the runtime is rebuilt from the record on disk.
  service::ServiceRuntime fresh;
  // The data folder must be the same one, since the record is read from it. The API port is left
  // unset: the withdrawal works from the recorded values.
  fresh.data_dir = data_.path();
  fresh.tunnels_live = true;
  auto owner = read_tunnel_owner_record(data_.path());
  // Two checks: the read has to succeed, and it has to have found a record. A missing record is
  // not a read error.
  ASSERT_TRUE(owner && *owner);
  // Without this step the new runtime would not know that the rule on the node is its own.
  restore_tunnel_ownership(fresh, *owner);
  auto outcome = disable_tailscale_route(fresh);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, TeardownOutcome::withdrawn);
  EXPECT_EQ(calls().back(), "tailscale funnel --https=443 off");
  EXPECT_FALSE(has_record());
}

TEST_F(TunnelPublish, ForeignRuleMovesFunnelToAnotherPort) {
  provider(TunnelProvider::tailscale, 10000);
  json foreign = own_rule(10000, true, 9999);  // another app's rule on 10000
  set_node(kNode, foreign);
  ASSERT_TRUE(start());
  // 10000 is taken by a proxy to 9999, and 443 is another port that Funnel supports and is free
  // here. The foreign rule on 10000 is compared at the end to show it was left as it was.
  EXPECT_EQ(calls()[2], "tailscale funnel --bg --https=443 18790");
  EXPECT_NE(record().find(R"("https_port":443)"), std::string::npos);
  auto s = status();
  // The status reports both the port in use and the one that was asked for, so the move is visible
  // to the user.
  EXPECT_EQ(s.effective_https_port, 443);
  EXPECT_EQ(s.relocated_from, 10000);
  EXPECT_EQ(state()["serve_config"]["Web"]["node.tail.ts.net:10000"], foreign["Web"]["node.tail.ts.net:10000"]);
}

TEST_F(TunnelPublish, RefusalsChangeNothingOnTheNode) {
  provider(TunnelProvider::tailscale);
  set_node(kNode, own_rule(443, true, 9999));
  // With keep_port set, moving to another port is ruled out, so the foreign rule on 443 ends the
  // start after a single read.
  auto r = start(/*keep_port=*/true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTPS port 443 carries forwarding for another app; overwriting or revoking it was refused");
  EXPECT_EQ(calls(), std::vector<std::string>{"tailscale funnel status --json"});
  EXPECT_EQ(status().health, service::ServiceHealth::conflict);
  // A refused tunnel does not count against the local API, which is still reported as up.
  EXPECT_TRUE(status().api_up);
  EXPECT_EQ(status().note, "The local API is healthy; the tunnel is unavailable: " + r.error());
  EXPECT_FALSE(has_record());

  // Here the port is free, so the start gets one step further: the node status shows the missing
  // sign-in and it stops before the creating command.
  json signed_out = kNode;
  signed_out["BackendState"] = "NeedsLogin";
  set_node(signed_out, json::object());
  auto before = calls().size();
  r = start();
  ASSERT_FALSE(r);
  EXPECT_EQ(calls_from(before), (std::vector<std::string>{"tailscale funnel status --json",
                                                          "tailscale status --json"}));
  EXPECT_EQ(status().health, service::ServiceHealth::conflict);
  EXPECT_FALSE(has_record());
}

TEST_F(TunnelPublish, SimulatedConnectionRunsNoTool) {
  // With live tunnels off, both start and withdrawal report success without running a command. The
  // absent call log proves it more strictly than an empty list would.
  rt_.tunnels_live = false;
  provider(TunnelProvider::tailscale);
  ASSERT_TRUE(start());
  EXPECT_FALSE(std::filesystem::exists(state_file().string() + ".calls"));
  EXPECT_EQ(status().health, service::ServiceHealth::up);
  EXPECT_EQ(status().note, "Development simulated connection; no public entry is created");
  auto outcome = disable_tailscale_route(rt_);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, TeardownOutcome::withdrawn);
  EXPECT_EQ(rt_.tunnel_ownership.kind, service::TunnelOwnership::Kind::none);
}

TEST_F(TunnelPublish, CloudflaredBecomesUpThroughItsReadyProbe) {
  desktop_.provider = ProviderSettings{TunnelProvider::cloudflare_named, "my-tunnel", "qv.example.com", 443};
  ASSERT_TRUE(start()) << status().note;
  // Metrics port 0 lets the system pick a free port, so no fixed one can clash. The tunnel name
  // comes last, after run.
  EXPECT_EQ(calls(), std::vector<std::string>{
                         "cloudflared tunnel --no-autoupdate --loglevel info --metrics 127.0.0.1:0 --url "
                         "http://127.0.0.1:18790 run my-tunnel"});
  auto s = status();
  EXPECT_EQ(s.health, service::ServiceHealth::up);
  EXPECT_EQ(s.cloudflared_running, true);
  EXPECT_EQ(s.url, "https://qv.example.com");
  EXPECT_TRUE(serves("qv.example.com"));
  EXPECT_EQ(s.note, "The Cloudflare edge connection is ready");
  // The route lives as long as the child process, so ownership is the process itself and no record
  // is written to disk.
  EXPECT_EQ(rt_.tunnel_ownership.kind, service::TunnelOwnership::Kind::process);
  EXPECT_FALSE(has_record());

  // Taken now because the withdrawal clears tunnel_child.
  auto pid = rt_.tunnel_child->pid();
  // The same call also covers cloudflared: it ends the child instead of running a tailscale
  // command.
  auto outcome = disable_tailscale_route(rt_);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, TeardownOutcome::withdrawn);
  EXPECT_FALSE(rt_.tunnel_child);
  EXPECT_EQ(rt_.tunnel_ownership.kind, service::TunnelOwnership::Kind::none);
  // On Linux a killed process that nobody has waited for still has its /proc entry, so a missing
  // one shows that it was also reaped.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid) + "/cmdline"));
}

TEST_F(TunnelPublish, CloudflaredExitIsDiagnosed) {
  desktop_.provider = ProviderSettings{TunnelProvider::cloudflare_named, "t1", "qv.example.com", 443};
  json s = state();
  s["lines"] = {"INF starting", "ERR Unable to reach the origin service"};
  s["exit_code"] = 1;
  set_state(s);
  // The start itself succeeds although the process ends; the failure shows up in the status as
  // degraded, with a diagnostic drawn from the error line.
  ASSERT_TRUE(start());
  auto st = status();
  EXPECT_EQ(st.health, service::ServiceHealth::degraded);
  EXPECT_EQ(st.note, "The tunnel process has exited");
  EXPECT_EQ(st.cloudflared_running, false);
  ASSERT_TRUE(st.cloudflare_diagnostic);
  EXPECT_EQ(st.cloudflare_diagnostic->message, "Cloudflare cannot reach the local service");
  auto check = check_tunnel_health(rt_);
  ASSERT_TRUE(check);
  // The detail is the error line, not the earlier INF line.
  EXPECT_EQ(check->exit_diagnostic, "exit=1, detail=\"ERR Unable to reach the origin service\"");
  EXPECT_EQ(rt_.unhealthy_count, 1u);
}

TEST_F(TunnelPublish, TunnelIdsThatLookLikeOptionsAreRefused) {
  // The ID is passed on the command line, where a leading dash would make cloudflared read it as
  // an option. Validation comes before any process is started, so there is no call log.
  desktop_.provider = ProviderSettings{TunnelProvider::cloudflare_named, "--token=x", "qv.example.com", 443};
  auto r = start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Enter a valid tunnel ID or name");
  EXPECT_FALSE(std::filesystem::exists(state_file().string() + ".calls"));
  EXPECT_EQ(status().health, service::ServiceHealth::conflict);
}

TEST_F(TunnelPublish, TailscaleCheckNotes) {
  json offline = kNode;
  offline["Self"]["Online"] = false;
  // Has no Self entry at all, so the check has to cope with a missing online flag.
  json waiting = json::parse(R"({"BackendState":"NeedsLogin","CertDomains":["node.tail.ts.net"]})");
  json coordination = kNode;
  coordination["Health"] = {"Unable to connect to the coordination server"};
  // In these rows up says whether the mapping suits the wanted mode and API port, and ready says
  // whether the node can serve it. They vary independently: the offline node with a correct rule
  // is up but not ready, while a proxy to 9999 is ready but not up.
  struct Case {
    json node, config;
    bool funnel;
    bool up, ready, out_of_sync;
    std::string note;
  } cases[] = {
      {kNode, own_rule(443, true), true, true, true, false,
       "The tunnel is configured; the public origin is not verified yet"},
      {kNode, own_rule(443, true), false, false, true, false,
       "HTTPS port 443 currently has public Tailscale Funnel on, which does not match tailnet-only mode"},
      {kNode, own_rule(443, false), true, false, true, false,
       "HTTPS port 443 is already configured with Tailscale Serve (tailnet only). For tailnet-only "
       "access, switch to Tailscale Serve on the Connection page"},
      {offline, own_rule(443, true), true, true, false, true,
       "The Tailscale node is offline and may be unable to reach the coordination server; check "
       "Tailscale sync status and local proxy/VPN routing rules"},
      {waiting, own_rule(443, true), true, true, false, false, "The Tailscale node is offline"},
      {coordination, own_rule(443, false), false, true, true, true,
       "Tailnet forwarding is configured (not exposed to the public internet); the connection is not "
       "verified yet"},
      {kNode, own_rule(443, true, 9999), true, false, true, false,
       "The tunnel mapping does not match the current API"},
  };
  for (const auto& c : cases) {
    set_node(c.node, c.config);
    // Called directly, without a start, so the result depends just on the node state set above and
    // the wanted mode.
    auto check = check_tailscale_serve_state(kApi, 443, c.funnel);
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->note, c.note);
    EXPECT_EQ(check->up, c.up) << c.note;
    EXPECT_EQ(check->ready, c.ready) << c.note;
    EXPECT_EQ(check->out_of_sync, c.out_of_sync) << c.note;
    // A URL is given exactly when the mapping is right, so a wrong or foreign rule offers no
    // address to open.
    EXPECT_EQ(check->url.has_value(), c.up) << c.note;
  }
  // The last row left a node without a Health list, which gives an empty list of warnings.
  EXPECT_EQ(check_tailscale_serve_state(kApi, 443, true)->health_warnings, std::vector<std::string>{});
  // Warnings are passed on even when no rule is configured.
  set_node(coordination, json::object());
  EXPECT_EQ(check_tailscale_serve_state(kApi, 443, true)->health_warnings,
            std::vector<std::string>{"Unable to connect to the coordination server"});
}

TEST(ProviderSettingsRules, Validation) {
  // An empty error means the settings are accepted. Serve takes 8444, which Funnel refuses. The
  // cloudflared rows use port 0 and "ok_id-1" still passes, so the port is not checked there. The
  // long hostname has 250 + 4 = 254 characters, above the DNS limit of 253.
  struct Case {
    ProviderSettings s;
    std::string error;
  } cases[] = {
      {{TunnelProvider::tailscale, "", "", 8444}, "Tailscale Funnel only supports ports 443, 8443, or 10000"},
      {{TunnelProvider::tailscale, "", "", 0}, "Tailscale Funnel only supports ports 443, 8443, or 10000"},
      {{TunnelProvider::tailscale_serve, "", "", 8444}, ""},
      {{TunnelProvider::tailscale_serve, "", "", 0}, "Enter a valid HTTPS port between 1 and 65535"},
      {{TunnelProvider::cloudflare_named, std::string(101, 'a'), "a.b", 0}, "Enter a valid tunnel ID or name"},
      {{TunnelProvider::cloudflare_named, "has space", "a.b", 0}, "Enter a valid tunnel ID or name"},
      {{TunnelProvider::cloudflare_named, "-lead", "a.b", 0}, "Enter a valid tunnel ID or name"},
      {{TunnelProvider::cloudflare_named, "ok_id-1", "a.b", 0}, ""},
      {{TunnelProvider::cloudflare_named, "id", "a.b.", 0}, "Enter a domain name without a scheme, port, or path"},
      {{TunnelProvider::cloudflare_named, "id", "-a.b", 0}, "Enter a domain name without a scheme, port, or path"},
      {{TunnelProvider::cloudflare_named, "id", "a_b.c", 0}, "Enter a domain name without a scheme, port, or path"},
      {{TunnelProvider::cloudflare_named, "id", "nodot", 0}, "Enter a domain name without a scheme, port, or path"},
      {{TunnelProvider::cloudflare_named, "id", std::string(250, 'a') + ".com", 0},
       "Enter a domain name without a scheme, port, or path"},
      {{TunnelProvider::cloudflare_named, "id", "https://a.b", 0}, "Enter a domain name without a scheme, port, or path"},
  };
  for (const auto& c : cases) {
    auto r = validate_provider_settings(c.s);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.s.tunnel_id << " " << c.s.hostname;
  }
}

TEST(HttpsPortRelocation, Candidates) {
  // Every candidate refused: another app on every port.
  json all = json::object();
  // The counter is wider than 16 bits because a 16-bit one would wrap at 65535 and loop forever.
  // The condition fills 430 to 459, 65531 to 65535, 8443 and 10000.
  for (unsigned p = 430; p <= 65535; ++p)
    if (p < 460 || p > 65530 || p == 8443 || p == 10000) {
      std::string key = "n:" + std::to_string(p);
      all["Web"][key]["Handlers"]["/"] = {{"Proxy", "http://127.0.0.1:1"}};
    }
  // Just three ports remain from 65533 upwards, so the rest of the ten candidates lie elsewhere,
  // within the filled ranges.
  EXPECT_EQ(relocate_https_port(all, kApi, 65533, false).error(),
            "All 10 candidate HTTPS ports starting from 65533 are occupied or have conflicting mappings; "
            "could not relocate automatically");
  // Funnel has a fixed set of three ports, so its message names them instead of a starting point.
  EXPECT_EQ(relocate_https_port(all, kApi, 443, true).error(),
            "All valid Funnel ports (443, 8443, and 10000) are occupied or have conflicting mappings; "
            "could not relocate automatically");
  // Serve from 440 skips 443: 440..442 refused, 444 free.
  json low = json::object();
  for (unsigned p : {440u, 441u, 442u}) low["Web"]["n:" + std::to_string(p)]["Handlers"]["/"] = {{"Proxy", "x"}};
  EXPECT_EQ(relocate_https_port(low, kApi, 440, false), 444);
  // A free port that suits the mode is returned unchanged. 8444 does not suit Funnel, so the
  // choice falls to 443.
  EXPECT_EQ(relocate_https_port(json::object(), kApi, 8443, true), 8443);
  EXPECT_EQ(relocate_https_port(json::object(), kApi, 8444, true), 443);
}

TEST_F(TunnelPublish, ToolReportIsCachedForAMinute) {
  // The time is passed in, so the test moves the clock by arithmetic instead of waiting.
  auto t0 = std::chrono::system_clock::now();
  auto report = find_tunnel_cli(tools_, false, t0);
  EXPECT_EQ(report.dump(), R"({"cloudflared":true,"simulated":true,"tailscale":true})");
  test::TempDir empty;
  // An empty folder as PATH means a fresh search would give a different answer, so an equal report
  // must come from the cache.
  test::ScopedEnv no_tools("PATH", empty.path().string());
  // The cached report comes back even though the second argument has changed from false to true.
  EXPECT_EQ(find_tunnel_cli(tools_, true, t0 + std::chrono::seconds(10)), report);
  // One second later the new search is due to this call, not to the age of the entry.
  clear_tunnel_status_cache(tools_);
  EXPECT_EQ(find_tunnel_cli(tools_, true, t0 + std::chrono::seconds(11))["tailscale"], false);
}

}  // namespace
}  // namespace qv
