// The probes' reading of an answer: the health probe's of the service's
// health route, the tunnel's of cloudflared's ready route.
#include <gtest/gtest.h>

#include "service/lifecycle/health_probe.h"

using namespace qv::http;

namespace qv {
namespace {

TEST(HealthProbeAnswer, JudgingTheHealthAnswer) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n";
  struct Case {
    std::string answer, version, error;
  } cases[] = {
      {ok + R"({"ok":true,"version":"1"})", "1", ""},
      {"HTTP/1.1 200 OK\r\n\r\n{\"ok\":true,\"version\":\"1\",\"extra\":5}", "1", ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 23\r\n\r\n{\"ok\":true,\"version\":1}", "1",
       "stage=body invalid health payload (23B, path=/p)"},
      {"HTTP/1.1 200 OK\r\n\r\n{\"ok\":true,\"version\":\"1\"}", "0.3",
       "stage=body invalid health payload (25B, path=/p)"},
      {"HTTP/1.1 204 No Content\r\n\r\n", "1",
       "stage=status unexpected HTTP status \"HTTP/1.1 204 No Content\" (path=/p)"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n123456", "1",
       "stage=body truncated payload (got 6B, expected 10B, path=/p)"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "1",
       "stage=body incomplete chunked payload (5B, path=/p)"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n19\r\n{\"ok\":true,\"version\":\"1\"}\r\n0\r\n\r\n", "1",
       ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX", "1",
       "stage=body incomplete chunked payload (10B, path=/p)"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", "1",
       "stage=status unexpected HTTP status \"HTTP/1.1 200 OK\" (path=/p)"},
      {"garbage\r\n\r\n", "1", "stage=status unexpected HTTP status \"garbage\" (path=/p)"},
      {"HTTP/1.1 200", "1", "stage=status incomplete HTTP response (path=/p, received=12B, status=\"HTTP/1.1 200\")"},
  };
  for (const auto& c : cases) {
    auto r = service::judge_health_answer(c.answer, parse_http_answer(c.answer), "/p", c.version);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.answer;
  }
}

}  // namespace
}  // namespace qv

#include "service/tunnel/tunnel_health.h"

namespace qv {
namespace {

TEST(CloudflaredReady, OnlyTheBodyCounts) {
  struct Case {
    std::string answer;
    bool ready;
  } cases[] = {
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 22\r\n\r\n{\"readyConnections\":2}", true},
      {"HTTP/1.1 200 OK\r\n\r\n{\"readyConnections\":0}", false},
      {"HTTP/1.1 200 OK\r\n\r\n{\"readyConnections\":-1}", false},
      {"HTTP/1.1 200 OK\r\n\r\n{\"readyConnections\":1.5}", false},
      {"HTTP/1.1 200 OK\r\n\r\n{\"readyConnections\":\"3\"}", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n16\r\n{\"readyConnections\":4}\r\n0\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n{\"readyConnections\":4" + std::string(100, ' '), false},
      {"HTTP/1.1 200 OK\r\n\xff: x\r\n\r\n{\"readyConnections\":4}", false},
      {"HTTP/1.1 200 OK\r\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service::tunnel::cloudflared_ready_answer(parse_http_answer(c.answer)), c.ready) << c.answer;
  EXPECT_FALSE(service::tunnel::probe_cloudflared_ready(0));
}

TEST(CloudflaredReady, ExitDiagnostic) {
  EXPECT_EQ(service::tunnel::build_exit_diagnostic("ERR x", "last", 1), "exit=1, detail=\"ERR x\"");
  EXPECT_EQ(service::tunnel::build_exit_diagnostic(std::nullopt, "last \"q\"", std::nullopt), "detail=\"last \"q\"\"");
  EXPECT_EQ(service::tunnel::build_exit_diagnostic(std::nullopt, std::nullopt, 0), "exit=0");
  EXPECT_EQ(service::tunnel::build_exit_diagnostic(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qv
