/*
 * Checks two readers of the JSON that tailscale status prints. tailscale_cert_domain gives the
 * first usable certificate domain or the reason why there is none, and classify_tailscale_health
 * turns the health list into short warnings and a flag for coordination trouble. Both get parsed
 * documents directly, so no tool runs, and both must cope with fields that are missing or of the
 * wrong type.
 */
#include "service/tunnel/tailscale_status.h"

#include <gtest/gtest.h>

using namespace qv::service::tunnel;

namespace qv {
namespace {

using nlohmann::json;

const std::string kNotSignedIn =
    "Tailscale is not signed in or not running; sign in in the Tailscale client first, then retry";
const std::string kNoCerts =
    "HTTPS Certificates are not enabled for this tailnet, so no certificate can be issued for "
    "Serve/Funnel; enable HTTPS Certificates on the DNS page of the Tailscale admin console first, "
    "then retry";

TEST(TailscaleCertDomain, FirstUsableDomainOrTheReason) {
  // The blank entry and the number are skipped, and the domain found is trimmed.
  EXPECT_EQ(tailscale_cert_domain(json::parse(
                R"({"BackendState":"Running","CertDomains":["  ",7,"  node.tail.ts.net "]})")),
            "node.tail.ts.net");
  EXPECT_EQ(tailscale_cert_domain(json::parse(R"({"CertDomains":["a.ts.net"]})")), "a.ts.net");
  // A state that is missing or not a string does not count as signed out. A real state other than
  // Running does, and below it wins over a domain that is present.
  EXPECT_EQ(tailscale_cert_domain(json::parse(R"({"BackendState":5,"CertDomains":["a.ts.net"]})")),
            "a.ts.net");
  EXPECT_EQ(tailscale_cert_domain(
                json::parse(R"({"BackendState":"NeedsLogin","CertDomains":["a.ts.net"]})"))
                .error(),
            kNotSignedIn);
  EXPECT_EQ(tailscale_cert_domain(json::parse(R"({"BackendState":"Running","CertDomains":[]})"))
                .error(),
            kNoCerts);
  EXPECT_EQ(tailscale_cert_domain(json::parse("[1]")).error(), kNoCerts);
}

TEST(TailscaleHealth, WarningsAreCleanedMaskedAndAtMostFour) {
  auto h = classify_tailscale_health(json::parse(R"({"Health":[
      "one", "two\r\nwords", "  \u0001\t ", "three   spaced\tout", "four", "five",
      "cannot reach DERP relay"]})"));
  // Line breaks are removed without leaving a space, so "two\r\nwords" becomes "twowords", while a
  // tab or a run of spaces becomes one space. The entry that is blank after cleaning is dropped
  // and does not use up one of the four places.
  EXPECT_EQ(h.warnings, (std::vector<std::string>{"one", "twowords", "three spaced out", "four"}));
  EXPECT_TRUE(h.coordination_issue);  // found beyond the first four

  auto long_one = classify_tailscale_health(json{{"Health", {std::string(300, 'w')}}});
  ASSERT_EQ(long_one.warnings.size(), 1u);
  // 199 characters and the ellipsis make 200, the longest warning.
  EXPECT_EQ(long_one.warnings[0], std::string(199, 'w') + "\u2026");

  // Health must be an array. A string or an object is ignored even if its text would match.
  EXPECT_TRUE(classify_tailscale_health(json::parse(R"({"Health":"coordination server"})"))
                  .warnings.empty());
  EXPECT_FALSE(classify_tailscale_health(json::parse(R"({"Health":{"a":"derp"}})")).coordination_issue);
  EXPECT_FALSE(classify_tailscale_health(json::parse(R"({"Health":["all fine"]})")).coordination_issue);
  EXPECT_TRUE(classify_tailscale_health(json::parse(R"({"Health":["Not in map poll"]})")).coordination_issue);
}

}  // namespace
}  // namespace qv
