/*
 * Feeds literal HTTP answers to the health probe's parsers and compares their results, so no
 * server is needed. The header, chunk and status-line helpers are pinned first on their own, then
 * the verdict on a complete answer, whose error texts name the stage that failed. The later tests
 * do the same for the readiness answer of cloudflared and for the text that describes its exit.
 */
#include <gtest/gtest.h>

#include "service/health_probe.h"

namespace qv {
namespace {

TEST(HttpProbeText, ContentLengthAndChunkedHeaders) {
  EXPECT_EQ(find_content_length("HTTP/1.1 200 OK\r\nContent-Length: +12\r\n\r\n"), 12u);
  // The negative length is skipped rather than ending the search, so the later header, matched
  // without regard to case, supplies 7.
  EXPECT_EQ(find_content_length("HTTP/1.1 200 OK\r\ncontent-length: -1\r\nCONTENT-LENGTH: 7\r\n"), 7u);
  // This value is 2^64, one more than 64 bits can hold, so it yields no length instead of wrapping
  // to 0.
  EXPECT_EQ(find_content_length("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n"),
            std::nullopt);
  EXPECT_EQ(find_content_length("HTTP/1.1 200 OK\r\nContent-Length: +\r\n"), std::nullopt);
  EXPECT_EQ(find_content_length("Content-Length: 5"), std::nullopt);  // only a status line
  EXPECT_TRUE(is_chunked_transfer("HTTP/1.1 200 OK\r\n Transfer-Encoding : gzip, Chunked\r\n"));
  // The first line is taken as the status line even when it looks like a header.
  EXPECT_FALSE(is_chunked_transfer("Transfer-Encoding: chunked\r\n"));
}

TEST(HttpProbeText, ChunkedBodies) {
  EXPECT_EQ(decode_chunked_body("5\r\nhello\r\n0\r\n"), "hello");
  EXPECT_EQ(decode_chunked_body("5;name=x\r\nhello\r\n0\r\n"), "hello");
  // Chunk sizes are hexadecimal: A announces the ten digits.
  EXPECT_EQ(decode_chunked_body("A\r\n0123456789\r\n+0\r\n\r\n"), "0123456789");
  // After the five announced bytes a CRLF must follow; XX there rejects the whole body.
  EXPECT_EQ(decode_chunked_body("5\r\nhelloXX0\r\n"), std::nullopt);
  EXPECT_EQ(decode_chunked_body("5\r\nhel"), std::nullopt);
  EXPECT_EQ(decode_chunked_body("zz\r\n"), std::nullopt);
  // Seventeen hex digits make 2^64, which overflows the size.
  EXPECT_EQ(decode_chunked_body("10000000000000000\r\n"), std::nullopt);
}

TEST(HttpProbeText, StatusExcerpt) {
  EXPECT_EQ(status_line_excerpt("HTTP/1.1 204 No Content\r\nX: y"), "HTTP/1.1 204 No Content");
  EXPECT_EQ(status_line_excerpt(std::string(100, 'a')), std::string(64, 'a'));
  EXPECT_EQ(status_line_excerpt("\x01\x02\x7f\r\n"), "<empty>");
  // Both bytes of the UTF-8 letter are dropped, while the space stays.
  EXPECT_EQ(status_line_excerpt("HTTP\xc3\xa9 1"), "HTTP 1");
}

TEST(HttpProbeText, JudgingTheHealthAnswer) {
  // 25 is the exact byte count of the JSON body appended in the first case.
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
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n19\r\n{\"ok\":true,\"version\":\"1\"}\r\n0\r\n",
       "1", ""},
      {"HTTP/1.1 200", "1",
       "stage=status incomplete HTTP response (path=/p, received=12B, status=\"HTTP/1.1 200\")"},
  };
  // Success is mapped to an empty string, so one comparison covers both outcomes. In the
  // incomplete chunked case, 5B counts the raw bytes including the size line, not the two data
  // bytes.
  for (const auto& c : cases) {
    auto r = judge_health_answer(c.answer, "/p", c.version);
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
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n16\r\n{\"readyConnections\":4}\r\n0\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n{\"readyConnections\":4" + std::string(100, ' '), false},
      {"HTTP/1.1 200 OK\r\n\xff: x\r\n\r\n{\"readyConnections\":4}", false},
      {"HTTP/1.1 200 OK\r\n", false},
  };
  // A 503 with two connections is ready, while a 200 with zero is not. Chunk size 16 is
  // hexadecimal for the 22 bytes of JSON.
  for (const auto& c : cases) EXPECT_EQ(cloudflared_ready_answer(c.answer), c.ready) << c.answer;
  EXPECT_FALSE(probe_cloudflared_ready(0));
}

TEST(CloudflaredReady, ExitDiagnostic) {
  // The first text wins over the second, which is used only when the first is absent.
  EXPECT_EQ(build_exit_diagnostic("ERR x", "last", 1), "exit=1, detail=\"ERR x\"");
  // Quotes inside the detail are kept as they are, without escaping.
  EXPECT_EQ(build_exit_diagnostic(std::nullopt, "last \"q\"", std::nullopt), "detail=\"last \"q\"\"");
  EXPECT_EQ(build_exit_diagnostic(std::nullopt, std::nullopt, 0), "exit=0");
  EXPECT_EQ(build_exit_diagnostic(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qv
