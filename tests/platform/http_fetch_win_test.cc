// The Windows fetch (WinHTTP) and the connection test's GET over it, under
// Wine against the loopback HTTPS server that CMake runs around these
// suites (tests/stand-ins/https_server.py): the system's roots decide, so
// the server's CA is trusted through the root store and a self-signed
// certificate is not; redirects stay on HTTPS; the deadline and the floor
// end a server that trickles.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/http_fetch.h"
#include "platform/https_get.h"
#include "support/https_standin.h"

namespace qv::platform {
namespace {

using Kind = HttpFetchError::Kind;

// What one fetch left behind. The returned status and the one on_head saw are kept apart so a test
// can compare them. An empty head_status means on_head never ran; an empty length can also mean
// that it ran without a known length.
struct Fetched {
  std::expected<unsigned, HttpFetchError> result;
  std::optional<unsigned> head_status;
  std::optional<std::uint64_t> length;
  std::string body;
  int chunks = 0;
};

// Runs http_fetch with handlers that record into the local f by reference, so they are valid only
// during this call. With stop_at_first_chunk, on_chunk refuses to go on, but only after storing
// and counting the chunk: a stopped transfer therefore shows chunks == 1, not 0.
Fetched fetch(HttpFetchRequest request, bool stop_at_first_chunk = false) {
  Fetched f{0, {}, {}, {}, 0};
  HttpFetchHandlers handlers;
  handlers.on_head = [&](unsigned status, std::optional<std::uint64_t> length) {
    f.head_status = status;
    f.length = length;
    return true;
  };
  handlers.on_chunk = [&](std::span<const char> chunk) {
    f.body.append(chunk.data(), chunk.size());
    ++f.chunks;
    return !stop_at_first_chunk;
  };
  f.result = http_fetch(request, handlers);
  return f;
}

class HttpFetchOnTestServer : public test::HttpsStandinTest {
 protected:
  static HttpFetchRequest get(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    HttpFetchRequest r;
    r.url = std::move(url);
    r.user_agent = "Quorvane/test";
    r.timeout = timeout;
    return r;
  }
};

TEST_F(HttpFetchOnTestServer, AnswersOfTheTrustedServerArriveWholeWithTheirHead) {
  // Larger than one read, so the body comes in several chunks.
  std::string big(300'000, '\0');
  // The alphabet repeats every 26 bytes (index 27 is 'b' again), so chunks joined in the wrong
  // order can show up in the comparison, where a single repeated byte would hide them.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  server_->put("latest.json", R"({"version":"0.7.0"})");
  server_->put("setup.exe", big);
  const std::string setup_https = server_->url("trusted", "/files/setup.exe");
  struct Case {
    const char* name;
    std::string url;
    bool follow;
    unsigned status;
    std::string body;
  };
  const Case cases[] = {
      {"manifest", server_->url("trusted", "/files/latest.json"), true, 200, R"({"version":"0.7.0"})"},
      {"download", setup_https, true, 200, big},
      {"redirect to https followed", server_->url("trusted", "/redirect?to=" + setup_https), true, 200, big},
      {"redirect kept when not following", server_->url("trusted", "/redirect?to=" + setup_https), false, 302, ""},
      {"an error status is an answer", server_->url("trusted", "/status/404"), true, 404, "status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = get(c.url);
    request.follow_redirects = c.follow;
    const Fetched f = fetch(request);
    ASSERT_TRUE(f.result) << f.result.error().detail << " " << f.result.error().cause;
    EXPECT_EQ(*f.result, c.status);
    EXPECT_EQ(f.head_status, c.status);
    // Compares an optional with a number: a missing length fails even for the 302 case, whose body
    // is empty, so that answer must report a length of 0.
    EXPECT_EQ(f.length, c.body.size());
    EXPECT_EQ(f.body.size(), c.body.size());
    EXPECT_TRUE(f.body == c.body);
  }
  EXPECT_GT(fetch(get(setup_https)).chunks, 1);
}

TEST_F(HttpFetchOnTestServer, TheAuthorizationHeaderReachesTheServer) {
  auto request = get(server_->url("trusted", "/echo-auth"));
  request.authorization = "Bearer qv-test-secret";
  Fetched f = fetch(request);
  ASSERT_TRUE(f.result) << f.result.error().detail;
  EXPECT_EQ(f.body, "Bearer qv-test-secret");

  // The same request without a value: the echo must now be empty, so nothing of the first header
  // may linger between calls.
  request.authorization.clear();
  f = fetch(request);
  ASSERT_TRUE(f.result) << f.result.error().detail;
  EXPECT_EQ(f.body, "");
}

// A plain address given directly fails as setup, while one reached through a redirect fails as
// connect, because the first address, on the trusted server, was itself acceptable. A new case
// needs the kind that matches where it is refused.
TEST_F(HttpFetchOnTestServer, UntrustedAndPlainAnswersAreRefusedBeforeAnyBody) {
  server_->put("secret.txt", "must not arrive");
  struct Case {
    const char* name;
    std::string url;
    Kind kind;
  };
  const Case cases[] = {
      {"self-signed certificate", server_->url("stranger", "/files/secret.txt"), Kind::connect},
      {"certificate for another name", server_->url("trusted", "/files/secret.txt", "localhost"), Kind::connect},
      {"plain http address", server_->url("plain", "/files/secret.txt"), Kind::setup},
      {"redirect to plain http",
       server_->url("trusted", "/redirect?to=" + server_->url("plain", "/files/secret.txt")), Kind::connect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fetched f = fetch(get(c.url));
    ASSERT_FALSE(f.result) << "answered " << *f.result;
    EXPECT_EQ(f.result.error().kind, c.kind) << f.result.error().detail << " " << f.result.error().cause;
    EXPECT_EQ(f.body.find("must not arrive"), std::string::npos);
  }
}

// Both cases read the same slow body, about 5 bytes a second, and differ in which limit is reached
// first. With 2 seconds and no floor, the deadline ends it after some ten bytes; with 60 seconds,
// the floor of 1,000 must act before the deadline does, or the kind would not be too_slow.
TEST_F(HttpFetchOnTestServer, TheDeadlineAndTheFloorEndATricklingServer) {
  struct Case {
    const char* name;
    std::string path;
    std::chrono::milliseconds timeout;
    std::optional<LowSpeedLimit> floor;
    Kind kind;
    const char* cause;
  };
  // A server silent before its head is left to the Linux tests: Wine's
  // server aborts on the receive time-out of a TLS connection.
  const Case cases[] = {
      // One byte per 200 ms never lets a single read time out: only the
      // deadline over the whole exchange ends it.
      {"a body slower than the deadline", "/trickle", std::chrono::milliseconds(2'000), {}, Kind::read,
       "kind=timeout"},
      {"a body below the floor", "/trickle", std::chrono::seconds(60), LowSpeedLimit{1'000, std::chrono::seconds(1)},
       Kind::too_slow, "kind=slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = get(server_->url("trusted", c.path), c.timeout);
    request.low_speed = c.floor;
    const Fetched f = fetch(request);
    ASSERT_FALSE(f.result) << "answered " << *f.result;
    EXPECT_EQ(f.result.error().kind, c.kind) << f.result.error().detail;
    // rfind from position 0 can match only at the start, so this is a prefix test: whatever
    // follows kind=timeout or kind=slow in the cause is left open.
    EXPECT_EQ(f.result.error().cause.rfind(c.cause, 0), 0u) << f.result.error().cause;
  }
}

TEST_F(HttpFetchOnTestServer, AReaderThatStopsEndsTheTransfer) {
  server_->put("stop.bin", std::string(300'000, 'x'));
  const Fetched f = fetch(get(server_->url("trusted", "/files/stop.bin")), true);
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().kind, Kind::stopped);
  // Stopping is reported as an error, yet the status is 200 because the head came before the
  // refused chunk.
  EXPECT_EQ(f.result.error().status, 200u);
  EXPECT_EQ(f.chunks, 1);
}

// The connection test's GET: never follows a redirect, caps the body.
TEST_F(HttpFetchOnTestServer, TheConnectionTestGetKeepsRedirectsAndCapsTheBody) {
  server_->put("health.txt", std::string(100, 'h'));
  HttpsGetRequest request;
  request.url = server_->url("trusted", "/redirect?to=" + server_->url("trusted", "/files/health.txt"));
  request.authorization = "Bearer probe";
  auto answer = https_get(request);
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->status, 302u);

  request.url = server_->url("trusted", "/files/health.txt");
  // The file is exactly 100 bytes long, so a limit of 100 must pass and 99 must fail: the cap is
  // inclusive, and a longer body is an error, not a shortened answer.
  request.body_limit = 100;
  answer = https_get(request);
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->body, std::string(100, 'h'));

  request.body_limit = 99;
  answer = https_get(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().stage, HttpsGetFailure::Stage::too_large);

  // The limit of 99 is still set here, but the refused certificate ends the request before any
  // body could exceed it, so the stage is connect and not too_large.
  request.url = server_->url("stranger", "/files/health.txt");
  answer = https_get(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().stage, HttpsGetFailure::Stage::connect);
}

}  // namespace
}  // namespace qv::platform
