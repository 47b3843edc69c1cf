/*
 * Checks the parts of the local HTTP client that work on bytes alone, with no socket opened:
 * parsing an answer, making a short text from its status line, and building a GET request. The
 * parser's separate flags let a caller tell an answer that needs more bytes from one that is
 * already wrong.
 */
#include "core/http/local_client.h"

#include <gtest/gtest.h>

using namespace qv::http;

namespace qv {
namespace {

// How the bytes of an answer are framed: what the probes decide on.
TEST(LocalClient, AnswerFraming) {
  // A bad chunk is found after the header, so header_done and malformed are both true; a bad
  // header leaves header_done false. A cut-off answer is neither complete nor malformed. body
  // keeps what was decoded so far, such as hello before the wrong XX. 18446744073709551616 is
  // 2^64, one more than 64 bits can hold.
  struct Case {
    std::string bytes;
    bool header_done, complete, malformed;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, true, false, "hello"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhelloEXTRA", true, true, false, "hello"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true, false, false, "hello"},
      {"HTTP/1.1 200 OK\r\n\r\nto the close", true, true, false, "to the close"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=x\r\nhello\r\n1\r\n!\r\n0\r\n\r\n",
       true, true, false, "hello!"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", true, true, false,
       "ab"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, false, false, "hel"},
      // The last chunk without the blank line that ends the body.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n", true, false, false, "ab"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n", true, false, true, "hello"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, false, true, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", false, false, true, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, false, true, ""},
      {"HTTP/1.1 200 OK\r\n\xff: x\r\n\r\n{}", false, false, true, ""},
      {"garbage\r\n\r\n", false, false, true, ""},
      {"HTTP/1.1 200", false, false, false, ""},
  };
  for (const auto& c : cases) {
    ParsedAnswer a = parse_http_answer(c.bytes);
    EXPECT_EQ(a.header_done, c.header_done) << c.bytes;
    EXPECT_EQ(a.complete, c.complete) << c.bytes;
    EXPECT_EQ(a.malformed, c.malformed) << c.bytes;
    EXPECT_EQ(a.body, c.body) << c.bytes;
  }
  ParsedAnswer head = parse_http_answer("HTTP/1.0 503 Busy\r\nContent-Length: 2\r\n\r\nno");
  EXPECT_EQ(head.status, 503u);
  // Major version times ten plus the minor one, so HTTP/1.0 gives 10.
  EXPECT_EQ(head.version, 10u);
  // Two lines of 19 bytes with their line ends, plus 2 for the blank line: the body starts at
  // offset 40.
  EXPECT_EQ(head.head_bytes, 40u);
  EXPECT_EQ(head.content_length, 2u);
}

TEST(LocalClient, StatusExcerpt) {
  EXPECT_EQ(status_line_excerpt("HTTP/1.1 204 No Content\r\nX: y"), "HTTP/1.1 204 No Content");
  EXPECT_EQ(status_line_excerpt(std::string(100, 'a')), std::string(64, 'a'));
  // Control bytes are dropped, not replaced, and if nothing is left the text is <empty>. The two
  // bytes of a non-ASCII letter below go the same way.
  EXPECT_EQ(status_line_excerpt("\x01\x02\x7f\r\n"), "<empty>");
  EXPECT_EQ(status_line_excerpt("HTTP\xc3\xa9 1"), "HTTP 1");
}

TEST(LocalClient, RequestFieldsKeepTheirOrder) {
  auto r = local_get_request("/p?q=1", {{"Host", "127.0.0.1:9"}, {"Authorization", "Bearer s"}});
  EXPECT_EQ(r.target(), "/p?q=1");
  EXPECT_EQ(r.version(), 11u);
  std::vector<std::string> names;
  for (const auto& f : r) names.emplace_back(f.name_string());
  // Exactly the two fields given: the builder adds none, so the caller has to supply Host.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Authorization"}));
}

}  // namespace
}  // namespace qv
