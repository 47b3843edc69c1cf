/*
 * Checks how a Tailscale serve configuration is read before a port is taken over: free, already
 * ours, or refused with a reason. The tests build configurations as JSON, mostly with rule(), and
 * takeover_text() turns the verdict into one string to compare. The same documents also go to the
 * route checks and to serve_entry_url, which must agree with the verdict. The expected results
 * depend on the port, the proxy target and whether public Funnel or tailnet-only Serve is wanted.
 */
#include "service/tunnel/serve_config.h"

#include <gtest/gtest.h>

using namespace qv::service::tunnel;

namespace qv {
namespace {

using nlohmann::json;

constexpr std::uint16_t kApi = 18790;

// Builds a configuration with one HTTPS port that forwards "/" to proxy. Web and AllowFunnel share
// the key host:port, such as "node.tail.ts.net:443", while TCP is keyed by the port alone. A
// funnel of nullopt leaves AllowFunnel out entirely, which is not the same document as one that
// says false.
json rule(std::uint16_t https_port, const std::string& proxy, std::optional<bool> funnel,
          const std::string& host = "node.tail.ts.net") {
  std::string key = host + ":" + std::to_string(https_port);
  json c;
  c["TCP"][std::to_string(https_port)] = {{"HTTPS", true}};
  c["Web"][key]["Handlers"]["/"] = {{"Proxy", proxy}};
  if (funnel) c["AllowFunnel"][key] = *funnel;
  return c;
}

// The funnel argument is the mode that is wanted, not the one the configuration has. A refusal
// gives its full text, so the tests tell the reasons apart.
std::string takeover_text(const json& config, std::uint16_t port, bool funnel) {
  auto t = check_serve_takeover(config, kApi, port, funnel);
  return t.kind == ServeTakeover::Kind::refused ? t.refusal
         : t.kind == ServeTakeover::Kind::free  ? "free"
                                                : "ours";
}

const std::string kUnknownPort443 =
    "The routing structure of HTTPS port 443 is unknown; forwarding was not changed";
const std::string kServeConfigured443 =
    "HTTPS port 443 is already configured with Tailscale Serve (tailnet only); automatically "
    "enabling public Funnel was refused. For tailnet-only access, switch to Tailscale Serve on the "
    "Connection page";
const std::string kFunnelOn443 =
    "HTTPS port 443 currently has public Tailscale Funnel on; taking it over in tailnet-only mode "
    "was refused. Turn Funnel off first or switch to Tailscale Funnel mode";
const std::string kForeign443 =
    "HTTPS port 443 carries forwarding for another app; overwriting or revoking it was refused";

// Slashes at the end are ignored, but the rest must match exactly. localhost and [::1] are refused
// although they are loopback too, and so are another scheme, a path or no scheme. 1879 is the
// start of 18790, so the port must be compared whole. A JSON number is no target.
TEST(ServeConfig, ProxyTargetIsExactlyOurLoopbackAddress) {
  EXPECT_TRUE(is_our_proxy_target("http://127.0.0.1:18790", kApi));
  EXPECT_TRUE(is_our_proxy_target("http://127.0.0.1:18790//", kApi));
  for (const char* other : {"http://localhost:18790", "http://[::1]:18790", "https://127.0.0.1:18790",
                            "http://127.0.0.1:18790/api", "127.0.0.1:18790", "http://127.0.0.1:1879"})
    EXPECT_FALSE(is_our_proxy_target(other, kApi)) << other;
  EXPECT_FALSE(is_our_proxy_target(json(18790), kApi));
}

TEST(ServeConfig, EmptyAndTagOnlyConfigurationsLeaveThePortFree) {
  EXPECT_EQ(takeover_text(json::object(), 443, true), "free");
  // An ETag alone carries no routes, so it counts as an empty configuration.
  EXPECT_EQ(takeover_text(json{{"ETag", "abc"}}, 443, false), "free");
  EXPECT_FALSE(has_serve_route_to_us(json::object(), kApi, 443));
  EXPECT_FALSE(has_funnel_route_to_us(json::object(), kApi, 443));
  EXPECT_EQ(serve_entry_url(json::object(), kApi, 443, true), std::nullopt);
  // A key for 443 does not belong to 8443.
  EXPECT_EQ(takeover_text(rule(443, "http://localhost:1", true), 8443, true), "free");
}

TEST(ServeConfig, OwnServeAndFunnelRules) {
  json serve = rule(443, "http://127.0.0.1:18790/", std::nullopt);
  auto t = check_serve_takeover(serve, kApi, 443, false);
  ASSERT_EQ(t.kind, ServeTakeover::Kind::ours);
  // The mapping covers this port alone. AllowFunnel is present but empty although the
  // configuration has none, and TCP holds the port's entry directly, without the "443" key.
  EXPECT_EQ(t.mapping, json::parse(R"({"AllowFunnel":{},"TCP":{"HTTPS":true},
      "Web":{"node.tail.ts.net:443":{"Handlers":{"/":{"Proxy":"http://127.0.0.1:18790/"}}}}})"));
  // A rule of our own is still refused when its mode differs from the wanted one: Serve does not
  // turn into public Funnel here, and below Funnel does not turn into Serve.
  EXPECT_EQ(takeover_text(serve, 443, true), kServeConfigured443);
  EXPECT_EQ(serve_entry_url(serve, kApi, 443, false), "https://node.tail.ts.net");

  json funnel = rule(443, "http://127.0.0.1:18790", true);
  EXPECT_EQ(takeover_text(funnel, 443, true), "ours");
  EXPECT_EQ(takeover_text(funnel, 443, false), kFunnelOn443);
  EXPECT_TRUE(has_funnel_route_to_us(funnel, kApi, 443));
  EXPECT_FALSE(has_serve_route_to_us(funnel, kApi, 443));
  EXPECT_EQ(serve_entry_url(funnel, kApi, 443, true), "https://node.tail.ts.net");
  // 443 is the default HTTPS port and is left out of the address; 8443 has to be written.
  EXPECT_EQ(serve_entry_url(rule(8443, "http://127.0.0.1:18790", true), kApi, 8443, true),
            "https://node.tail.ts.net:8443");
}

TEST(ServeConfig, RefusalsOfRulesThatAreNotOurs) {
  // The port is ours but the host is spelled localhost, so the rule counts as another app's.
  EXPECT_EQ(takeover_text(rule(443, "http://localhost:18790", std::nullopt), 443, false), kForeign443);

  json two_hosts = rule(443, "http://127.0.0.1:18790", std::nullopt);
  two_hosts["Web"]["other.tail.ts.net:443"]["Handlers"]["/"]["Proxy"] = "http://127.0.0.1:18790";
  EXPECT_EQ(takeover_text(two_hosts, 443, false), kUnknownPort443);
  // The same two hosts give another text when Funnel is wanted: the refusal to make a Serve port
  // public comes before the check for a single host.
  EXPECT_EQ(takeover_text(two_hosts, 443, true), kServeConfigured443);

  json foreign_funnel = rule(443, "http://127.0.0.1:18790", std::nullopt);
  // This names a host that has no Web entry, so the port is unclear even though the value is
  // false.
  foreign_funnel["AllowFunnel"]["other.tail.ts.net:443"] = false;
  EXPECT_EQ(takeover_text(foreign_funnel, 443, false), kUnknownPort443);

  // The port is taken without a web route to compare, so it is reported as unknown, not as free.
  json tcp_only = {{"TCP", {{"443", {{"HTTPS", false}}}}}};
  EXPECT_EQ(takeover_text(tcp_only, 443, false), kUnknownPort443);

  json forward = {{"TCP", {{"443", {{"TCPForward", "127.0.0.1:22"}}}}}};
  EXPECT_EQ(takeover_text(forward, 443, true), "HTTPS port 443 is in use by another TCP forwarding");

  json no_handlers = {{"Web", {{"n:443", {{"Handlers", 1}}}}}};
  EXPECT_EQ(takeover_text(no_handlers, 443, true), kUnknownPort443);

  // Both paths lead to our API, but a second path beside "/" already makes the entry foreign.
  json extra_path = rule(443, "http://127.0.0.1:18790", true);
  extra_path["Web"]["node.tail.ts.net:443"]["Handlers"]["/x"] = {{"Proxy", "http://127.0.0.1:18790"}};
  EXPECT_EQ(takeover_text(extra_path, 443, true), kForeign443);
}

// The document as a whole is screened before the port is looked at. It must be an object, ETag a
// string and Web an object. An unknown top-level key stops everything, and the message lists the
// keys that were found in sorted order, the known TCP among them.
TEST(ServeConfig, StructuralScreening) {
  EXPECT_EQ(takeover_text(json::array(), 443, true),
            "Tailscale returned an unknown structure; forwarding was not changed");
  EXPECT_EQ(takeover_text(json{{"ETag", 5}}, 443, true), "Invalid Tailscale routing structure");
  EXPECT_EQ(takeover_text(json{{"Web", "x"}}, 443, true), "Invalid Tailscale routing structure");
  EXPECT_EQ(takeover_text(json{{"TCP", nullptr}, {"Zeta", 1}, {"Alpha", 2}}, 443, true),
            "Unknown Tailscale configuration structure (top-level keys: Alpha, TCP, Zeta); "
            "forwarding was not changed");

  // Foreground holds whole configurations by session, and their rules count like those at the top.
  // A port that a session forwards elsewhere is therefore foreign too.
  json fg_foreign = {{"Foreground", {{"sess", rule(443, "http://127.0.0.1:9", true)}}}};
  EXPECT_EQ(takeover_text(fg_foreign, 443, true), kForeign443);
  json fg_bad = {{"Foreground", {{"sess", 3}}}};
  EXPECT_EQ(takeover_text(fg_bad, 443, true), "Invalid Tailscale routing structure");

  // Nesting is bounded: five Foreground levels around an empty object are refused, while the four
  // built below are still read and leave the port free.
  json nested = json::object();
  for (int i = 0; i < 5; ++i) nested = json{{"Foreground", {{"s", nested}}}};
  EXPECT_EQ(takeover_text(nested, 443, true), "Invalid Tailscale routing structure");
  json four = json::object();
  for (int i = 0; i < 4; ++i) four = json{{"Foreground", {{"s", four}}}};
  EXPECT_EQ(takeover_text(four, 443, true), "free");
}

}  // namespace
}  // namespace qv
