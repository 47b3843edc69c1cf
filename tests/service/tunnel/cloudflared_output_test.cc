/*
 * Feeds log lines one by one to classify_cloudflared_line and checks what they leave in a
 * CloudflaredMonitor: the metrics port, the last line, the last error line and the failure class.
 * The monitor carries its state from one line to the next, so the expectations in a test depend on
 * the order of the calls. The last test sends a real child's error output through
 * read_cloudflared_output, which fills the same kind of monitor.
 */
#include "service/tunnel/cloudflared_output.h"

#include <gtest/gtest.h>

#include "core/base/secrets.h"
#include "support/test_child.h"

using namespace qv::service::tunnel;

namespace qv {
namespace {

TEST(CloudflaredOutput, MetricsLineSetsThePortOnly) {
  service::CloudflaredMonitor m;
  classify_cloudflared_line(m, "2026 INF Starting metrics server on 127.0.0.1:61234/metrics");
  EXPECT_EQ(m.metrics_port, 61234);
  EXPECT_FALSE(m.last_line);
  // 70000 does not fit a 16-bit port, so the earlier port stays and the line is kept as ordinary
  // text, with its address masked.
  classify_cloudflared_line(m, "Starting metrics server on 127.0.0.1:70000/metrics");
  EXPECT_EQ(m.metrics_port, 61234);
  EXPECT_EQ(m.last_line, "Starting metrics server on [local]/metrics");
}

TEST(CloudflaredOutput, LastLinesErrorLinesAndFailureClasses) {
  service::CloudflaredMonitor m;
  m.language = Language::en;
  classify_cloudflared_line(m, "  INF Registered \t tunnel\r");
  EXPECT_EQ(m.last_line, "INF Registered tunnel");
  EXPECT_FALSE(m.last_error_line);
  classify_cloudflared_line(m, "ERR something broke");
  EXPECT_EQ(m.last_error_line, "ERR something broke");
  classify_cloudflared_line(m, "\x01\x02   ");
  EXPECT_EQ(m.last_line, "ERR something broke");  // blank lines change nothing

  classify_cloudflared_line(m, "unable to reach the origin service");  // lower case: no class
  EXPECT_FALSE(m.failure);
  classify_cloudflared_line(m, "ERR Unable to reach the origin service. The service may be down");
  ASSERT_TRUE(m.failure);
  EXPECT_EQ(m.failure->message, "Cloudflare cannot reach the local service");
  EXPECT_EQ(m.failure->at.size(), 25u);  // 2026-01-01T00:00:00+00:00
  EXPECT_TRUE(m.failure->at.ends_with("+00:00"));
  m.language = Language::ja;
  // The language is read when the line is classified, and the newer failure replaces the older
  // one.
  classify_cloudflared_line(m, "dial tcp: lookup x: no such host");
  EXPECT_EQ(m.failure->message, "Cloudflare のドメイン名を解決できませんでした");

  std::string token = std::string(kAgentTokenPrefix) + std::string(43, 'Z');
  classify_cloudflared_line(m, "leaked " + token);
  EXPECT_EQ(m.last_line, "leaked [token hidden]");
}

TEST(CloudflaredOutput, ReaderCutsLongLinesAndKeepsTheUnfinishedLast) {
  // The tail of a cut line must be dropped: classified as a line of its own, it would set a
  // failure.
  std::string long_line = std::string(2990, 'a') + "failed to dial to edge\n";
  auto child = platform::ChildProcess::spawn(
      test::test_child({"err:" + long_line + "second line\nlast without newline"}));
  ASSERT_TRUE(child);
  auto monitor = std::make_shared<service::CloudflaredMonitor>();
  read_cloudflared_output(child->take_stderr(), monitor);
  EXPECT_FALSE(monitor->failure);  // the class text lay beyond 2,048 bytes
  EXPECT_EQ(monitor->last_line, "last without newline");
}

}  // namespace
}  // namespace qv
