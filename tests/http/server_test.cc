#include "core/http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "core/base/blocking.h"
#include "core/base/semaphore.h"
#include "core/http/file_send.h"
#include "platform/handle.h"
#include "support/async_runtime.h"
#include "support/http_client.h"
#include "support/event_count.h"
#include "support/scoped_env.h"

using namespace qv::http;

namespace qv::api {
namespace {

namespace asio = boost::asio;
using test::HttpConnection;

Response text(std::string body, beast_http::status s = beast_http::status::ok) {
  Response r{s, 11};
  r.set(beast_http::field::content_type, "text/plain");
  r.body() = std::move(body);
  return r;
}

// Answers of unusual shape, by name.
Response shaped(std::string_view name) {
  if (name == "reason") {
    Response r = text("body", beast_http::status::ok);
    r.reason("Fine Indeed");
    r.insert("X-Twice", "one");
    r.insert("x-twice", "two");
    r.set("X-Empty", "");
    return r;
  }
  if (name == "empty") return text("", beast_http::status::no_content);
  if (name == "unknown") {
    Response r = text("odd");
    r.result(299);
    return r;
  }
  // Larger than a loopback socket takes at once: the write waits for room.
  if (name == "huge") return text(std::string(24 * 1024 * 1024, 'h'));
  return text(std::string(100 * 1024, 'b'));
}

std::uint64_t byte_sum(std::string_view bytes) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) sum += (i + 1) * static_cast<unsigned char>(bytes[i]);
  return sum;
}

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits = {}) {
    auto router = std::make_shared<Router>();
    router->route(beast_http::verb::get, "/hello", [](Request&) -> asio::awaitable<Response> { co_return text("hi"); });
    router->route(beast_http::verb::post, "/echo", [](Request& req) -> asio::awaitable<Response> {
      auto body = co_await req.body->read(16);
      if (!body) {
        co_return text(body.error() == BodyError::too_large ? "too large" : "unreadable",
                       beast_http::status::payload_too_large);
      }
      co_return text("got:" + *body);
    });
    // Reads a body of up to 1 MiB, says so, and holds it until the gate opens.
    router->route(beast_http::verb::post, "/keep", [this](Request& req) -> asio::awaitable<Response> {
      kept_started.fetch_add(1);
      auto body = co_await req.body->read(1024 * 1024);
      if (!body) co_return text(body.error() == BodyError::busy ? "busy" : "unreadable", beast_http::status::service_unavailable);
      kept_read.add();
      auto p = co_await gate->acquire();
      co_return text(std::to_string(body->size()));
    });
    // Reads a body of up to 1 MiB and answers its size and a sum of its bytes.
    router->route(beast_http::verb::post, "/sum", [](Request& req) -> asio::awaitable<Response> {
      auto body = co_await req.body->read(1024 * 1024);
      if (!body) co_return text(body.error() == BodyError::too_large ? "too large" : "unreadable",
                                beast_http::status::payload_too_large);
      co_return text(std::to_string(body->size()) + ":" + std::to_string(byte_sum(*body)));
    });
    // An answer given as pieces that ends before the length it announced.
    router->route(beast_http::verb::get, "/short", [](Request&) -> asio::awaitable<Response> {
      struct Short final : AnswerPieces {
        int calls = 0;
        asio::awaitable<std::optional<std::string>> next() override {
          if (calls++ == 0) co_return std::string("abc");
          co_return std::nullopt;
        }
      };
      Response r = text("");
      r.body().pieces = std::make_shared<Short>();
      r.body().pieces_length = 10;
      co_return r;
    });
    // Holds its answer until the test opens the gate.
    router->route(beast_http::verb::get, "/gate", [this](Request&) -> asio::awaitable<Response> {
      auto p = co_await gate->acquire();
      co_return text(p ? "through" : "closed");
    });
    // The thread the handler runs on, before and after a blocking job.
    router->route(beast_http::verb::get, "/where", [](Request&) -> asio::awaitable<Response> {
      auto before = std::this_thread::get_id();
      auto after = co_await async::run_blocking([] { return 0; });
      std::ostringstream out;
      out << before << (after && std::this_thread::get_id() == before ? "" : " moved");
      co_return text(out.str());
    });
    // The file at `run_path` as one run the kernel sends; `released`
    // counts the bodies the server has let go of.
    router->route(beast_http::verb::get, "/file-run", [this](Request&) -> asio::awaitable<Response> {
      struct FileRunBody final : AnswerPieces {
        platform::FileHandle file;
        std::uint64_t length = 0, sent = 0;
        test::EventCount* released = nullptr;
        ~FileRunBody() override { released->add(); }
        asio::awaitable<std::optional<std::string>> next() override {
          if (sent == length) co_return std::string();
          co_return std::nullopt;
        }
        std::optional<FileRun> file_run() override {
          if (sent == length) return std::nullopt;
          return FileRun{&file, sent, length - sent};
        }
        bool file_run_sent(std::uint64_t n) override {
          sent += n;
          return true;
        }
      };
      auto body = std::make_shared<FileRunBody>();
      auto file = platform::open_by_path(run_path, platform::kAccessGenericRead,
                                         platform::kShareRead | platform::kShareWrite);
      if (!file) co_return text("cannot open", beast_http::status::internal_server_error);
      body->file = std::move(*file);
      body->length = std::filesystem::file_size(run_path);
      body->released = &released;
      Response r = text("");
      r.body().pieces_length = body->length;
      r.body().pieces = std::move(body);
      co_return r;
    });
    router->route(beast_http::verb::get, "/shape/{name}", [](Request& req) -> asio::awaitable<Response> {
      co_return shaped(req.head.params.at("name"));
    });
    router->route(beast_http::verb::head, "/shape/{name}", [](Request& req) -> asio::awaitable<Response> {
      co_return shaped(req.head.params.at("name"));
    });
    router->fallback([](Request& req) -> asio::awaitable<Response> {
      co_return text("fallback:" + req.head.route_label, beast_http::status::not_found);
    });
    auto acceptor = bind_loopback(rt.executor(), 0);
    ASSERT_TRUE(acceptor) << acceptor.error();
    port = acceptor->local_endpoint().port();
    EXPECT_EQ(acceptor->local_endpoint().address().to_string(), "127.0.0.1");
    done = asio::co_spawn(rt.executor(),
                          serve_http(std::move(*acceptor), router, [this] { return stop.wait(); }, limits),
                          asio::use_future);
  }

  void TearDown() override {
    gate->close();
    stop.fire();
    if (done.valid()) {
      EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
  }

  test::AsyncRuntime rt{4};
  test::ManualStop stop{rt.executor()};
  std::shared_ptr<async::AsyncSemaphore> gate = async::AsyncSemaphore::create(0);
  std::future<void> done;
  unsigned short port = 0;
  std::atomic<int> kept_started{0};
  test::EventCount kept_read;
  std::filesystem::path run_path;
  test::EventCount released;
};

TEST_F(ServerTest, KeepAliveFallbackAndHead) {
  start();
  HttpConnection c(port);
  auto a = c.request("GET", "/hello");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "hi");
  EXPECT_TRUE(a.keep_alive);
  auto b = c.request("GET", "/nowhere?x=1");
  EXPECT_EQ(b.status, 404);
  EXPECT_EQ(b.body, "fallback:/nowhere");
  auto h = c.request("HEAD", "/hello");
  EXPECT_EQ(h.status, 404);  // HEAD is its own method: the fallback answers, without a body
  EXPECT_EQ(h.body, "");
  EXPECT_EQ(c.request("GET", "/hello").body, "hi");
}

// The answer on the wire is what Beast's serializer writes for the same
// message: status line and reason, every field in order (repeats and empty
// values kept), the length, the body (none for HEAD).
TEST_F(ServerTest, AnswersAreWrittenAsTheSerializerWritesThem) {
  start();
  struct Case {
    std::string method, name;
    unsigned version;
  } cases[] = {{"GET", "reason", 11}, {"GET", "empty", 11}, {"GET", "unknown", 11},
               {"GET", "large", 11},  {"GET", "huge", 11},    {"HEAD", "reason", 11},
               {"HEAD", "huge", 11},  {"GET", "reason", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.name + " " + std::to_string(c.version));
    Response want = shaped(c.name);
    want.version(c.version);
    want.keep_alive(false);
    want.prepare_payload();
    std::ostringstream out;
    out << want;
    std::string bytes = out.str();
    if (c.method == "HEAD") bytes.resize(bytes.find("\r\n\r\n") + 4);

    HttpConnection conn(port);
    conn.send_raw(c.method + " /shape/" + c.name + " HTTP/1." + std::to_string(c.version % 10) +
                  "\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(conn.read_until_close(), bytes);
  }
}

// A head is parsed from whatever reads brought it: several heads in one
// read are answered in order, a head in several reads once it is whole, and
// a head the client stops sending in the middle of gets a 400.
TEST_F(ServerTest, HeadsAreTakenAsTheyArriveWholeInPiecesOrCut) {
  start();
  const std::string close_hello = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> sends;
    bool end_sending;
    std::vector<std::string> answers;  // in this order on the wire
  };
  const Case cases[] = {
      {"three heads in one write",
       {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n" + close_hello},
       false,
       {"HTTP/1.1 200 OK\r\n", "\r\n\r\nhi", "HTTP/1.1 404 Not Found\r\n", "fallback:/nowhere",
        "HTTP/1.1 200 OK\r\n", "\r\n\r\nhi"}},
      {"one head in four writes",
       {"GET /hel", "lo HTTP/1.1\r\nHo", "st: x\r\nConnection: close\r\n", "\r\n"},
       false,
       {"HTTP/1.1 200 OK\r\n", "\r\n\r\nhi"}},
      {"a head and the start of the next",
       {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /nowh", "ere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
       false,
       {"HTTP/1.1 200 OK\r\n", "\r\n\r\nhi", "HTTP/1.1 404 Not Found\r\n", "fallback:/nowhere"}},
      {"a head cut off by the client", {"GET /hello HTTP/1.1\r\nHost: x\r\n"}, true, {"HTTP/1.1 400 Bad Request\r\n"}},
      {"a whole head, then the end", {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"}, true, {"HTTP/1.1 200 OK\r\n", "\r\n\r\nhi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpConnection conn(port);
    for (const auto& bytes : c.sends) conn.send_raw(bytes);
    if (c.end_sending) conn.end_sending();
    const std::string got = conn.read_until_close();
    std::size_t at = 0;
    for (const auto& want : c.answers) {
      const std::size_t found = got.find(want, at);
      ASSERT_NE(found, std::string::npos) << "missing " << want << " after byte " << at << " in:\n" << got;
      at = found + want.size();
    }
    EXPECT_EQ(got.find("HTTP/1.1", at), std::string::npos) << "one answer too many:\n" << got;
  }
}

TEST_F(ServerTest, MalformedRequestsGet400AndAClosedConnection) {
  start();
  const std::string bad[] = {
      "GARBAGE\r\n\r\n",
      "GET /hello HTTP/9.x\r\n\r\n",
      "GET /hello HTTP/1.1\r\nBad Header\r\n\r\n",
      "GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n",
      "GET /hello HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
  };
  for (const auto& raw : bad) {
    HttpConnection c(port);
    c.send_raw(raw);
    std::string got = c.read_until_close();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << raw.substr(0, 40) << " -> " << got.substr(0, 60);
    EXPECT_NE(got.find(R"({"error":"bad request"})"), std::string::npos);
  }
  // The server is still there.
  EXPECT_EQ(test::http_request(port, "GET", "/hello").status, 200);
}

TEST_F(ServerTest, BodyLimitIsExactAndChunkedBodiesCount) {
  start();
  EXPECT_EQ(test::http_request(port, "POST", "/echo", {}, std::string(16, 'x')).body, "got:" + std::string(16, 'x'));
  auto over = test::http_request(port, "POST", "/echo", {}, std::string(17, 'x'));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "too large");
  EXPECT_FALSE(over.keep_alive);

  HttpConnection c(port);
  c.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             "8\r\n12345678\r\n9\r\n123456789\r\n0\r\n\r\n");
  std::string got = c.read_until_close(std::chrono::seconds(3));
  EXPECT_NE(got.find("413"), std::string::npos) << got;

  // Expect: 100-continue is honoured before the body is read.
  HttpConnection e(port);
  e.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
  e.send_raw("abc");
  std::string cont = e.read_until_close();
  EXPECT_TRUE(cont.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK")) << cont;
  EXPECT_NE(cont.find("got:abc"), std::string::npos);
}

// A body of declared length is read whole and in order, whether it came
// with its head, in small pieces or in one large send, and the bytes after
// it stay for the next request on the connection; a declared length over
// the limit is refused before any of it is read or room taken for it.
TEST_F(ServerTest, DeclaredBodiesArriveWholeAndLeaveTheNextRequestAlone) {
  start();
  std::string big(700 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  const std::string exact(1024 * 1024, 'e');
  auto head = [](std::size_t n) {
    return "POST /sum HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n";
  };
  auto answer = [](std::string_view body) { return std::to_string(body.size()) + ":" + std::to_string(byte_sum(body)); };

  HttpConnection c(port);
  for (const std::string* body : {&std::as_const(big), &exact}) {
    auto a = c.request("POST", "/sum", {}, *body);
    EXPECT_EQ(a.body, answer(*body));
    EXPECT_TRUE(a.keep_alive);
  }
  // In pieces of every size around the read step, then two requests in one
  // send: the second's head must not be taken as the first's body.
  HttpConnection pieces(port);
  pieces.send_raw(head(big.size()));
  for (std::size_t at = 0, step = 1; at < big.size(); at += step, step = step * 3 + 1)
    pieces.send_raw(big.substr(at, step));
  pieces.send_raw(head(5) + "hello" + "POST /sum HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  std::string got = pieces.read_until_close();
  EXPECT_NE(got.find(answer(big)), std::string::npos) << got.substr(0, 300);
  EXPECT_NE(got.find(answer("hello")), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with(answer("abc"))) << got;

  // Declared far beyond the limit and beyond any memory: refused at once.
  HttpConnection huge(port);
  huge.send_raw("POST /sum HTTP/1.1\r\nHost: x\r\nContent-Length: 1099511627776\r\n\r\nabc");
  std::string refused = huge.read_until_close();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused.substr(0, 100);
  EXPECT_NE(refused.find("too large"), std::string::npos);
  // A body cut short by the client is no body.
  {
    HttpConnection cut(port);
    cut.send_raw(head(100) + "only part of it");
  }
  EXPECT_EQ(c.request("POST", "/sum", {}, std::string("xyz")).body, answer("xyz"));
}

// The bodies of all requests in progress share one budget: a body that
// would pass it is refused, room comes back when its request ends, and a
// slow client holds only what it has sent, not what it declared.
TEST_F(ServerTest, RequestBodiesStayWithinTheSharedBudget) {
  ServerLimits limits;
  limits.body_budget_bytes = 100 * 1024;
  start(limits);
  auto held = std::async(std::launch::async, [&] { return test::http_request(port, "POST", "/keep", {}, std::string(40 * 1024, 'a')); });
  kept_read.wait_for(1);
  auto refused = test::http_request(port, "POST", "/keep", {}, std::string(70 * 1024, 'b'));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "busy");
  EXPECT_FALSE(refused.keep_alive);
  gate->close();
  EXPECT_EQ(held.get().body, std::to_string(40 * 1024));
  EXPECT_EQ(test::http_request(port, "POST", "/keep", {}, std::string(70 * 1024, 'c')).body, std::to_string(70 * 1024))
      << "the held body's room was given back";

  // A client that declared 90 KiB and sent 10 KiB holds about 10 KiB.
  HttpConnection slow(port);
  slow.send_raw("POST /keep HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(90 * 1024) + "\r\n\r\n" +
                std::string(10 * 1024, 's'));
  while (kept_started.load() < 4) std::this_thread::yield();
  EXPECT_EQ(test::http_request(port, "POST", "/keep", {}, std::string(70 * 1024, 'd')).body, std::to_string(70 * 1024));
}

// A body given as pieces that ends short closes the connection after the
// bytes it had: the client sees fewer bytes than announced, never a
// complete-looking answer.
TEST_F(ServerTest, PiecesThatEndShortCloseTheConnection) {
  start();
  HttpConnection c(port);
  c.send_raw("GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string got = c.read_until_close();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_NE(got.find("Content-Length: 10\r\n"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nabc")) << got;
  EXPECT_EQ(test::http_request(port, "GET", "/hello").status, 200);
}

TEST_F(ServerTest, UnreadSmallBodyIsDiscardedAndTheConnectionKept) {
  start();
  HttpConnection c(port);
  auto a = c.request("GET", "/hello", {}, std::string(1000, 'b'));
  EXPECT_EQ(a.body, "hi");
  EXPECT_TRUE(a.keep_alive);
  EXPECT_EQ(c.request("GET", "/hello").body, "hi");
  auto big = c.request("GET", "/hello", {}, std::string(100 * 1024, 'b'));
  EXPECT_EQ(big.body, "hi");
  EXPECT_FALSE(big.keep_alive);
}

TEST_F(ServerTest, IdleAndHalfSentRequestsAreCutOffWhileOthersAreServed) {
  ServerLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(150);
  limits.head_timeout = std::chrono::milliseconds(150);
  start(limits);
  HttpConnection idle(port);
  HttpConnection slow(port);
  slow.send_raw("GET /hello HTTP/1.1\r\nHost: x\r\n");  // never finished
  EXPECT_EQ(test::http_request(port, "GET", "/hello").status, 200);
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(slow.closed_by_server());
}

// The read and write deadlines are kept by the io threads' sweepers, not
// by a timer per operation: a body that stops arriving is cut off too.
TEST_F(ServerTest, BodyThatStopsArrivingIsCutOffAfterTheIoTimeout) {
  ServerLimits limits;
  limits.io_timeout = std::chrono::milliseconds(150);
  start(limits);
  HttpConnection slow(port);
  slow.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(test::http_request(port, "GET", "/hello").status, 200);
  EXPECT_TRUE(slow.closed_by_server());
}

// A file run sent by the kernel reaches a client that reads it whole; a
// client that stops reading is cut off once no part of the run has gone
// out for the io time-out, and the server lets go of the body (and its
// open file).
TEST_F(ServerTest, AFileRunToAClientThatStopsReadingIsCutOffAfterTheIoTimeout) {
  ServerLimits limits;
  // Long enough for a reading client under Wine to take a whole part.
  limits.io_timeout = std::chrono::milliseconds(1500);
  start(limits);
  test::TempDir dir;
  std::string content;
  for (std::size_t i = 0; content.size() < 16 * kFileSendPart; ++i) content += std::to_string(i) + ",";
  run_path = dir / "run.txt";
  test::write_all(run_path, content);

  auto whole = test::http_request(port, "GET", "/file-run");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), content.size());
  EXPECT_TRUE(whole.body == content) << "the run's bytes differ from the file's";
  ASSERT_TRUE(released.wait_for(1, std::chrono::seconds(10)));

  HttpConnection stalled(port, 64 * 1024);
  stalled.send_raw("GET /file-run HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(released.wait_for(2, std::chrono::seconds(20))) << "the stalled send was never cut off";
  std::string got = stalled.read_until_close();
  EXPECT_GT(got.size(), 64u * 1024) << "the run did not start";
  EXPECT_LT(got.size(), content.size());
}

// A client that reads steadily but slowly gets the whole run: where the
// kernel reports a part only once all of it went out, no part may take
// longer than the io time-out at the client's pace.
TEST_F(ServerTest, AFileRunReachesASlowButSteadyClientWhole) {
  ServerLimits limits;
  limits.io_timeout = std::chrono::milliseconds(2000);
  start(limits);
  test::TempDir dir;
  std::string content;
  for (std::size_t i = 0; content.size() < kFileSendPart + 512 * 1024; ++i) content += std::to_string(i) + ",";
  run_path = dir / "run.txt";
  test::write_all(run_path, content);

  // About 320 KiB/s: a whole 1 MiB part would take over 3 s if the
  // socket buffers did not take it.
  HttpConnection slow(port, 16 * 1024);
  slow.send_raw("GET /file-run HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string got;
  while (true) {
    const std::string piece = slow.read_at_least(32 * 1024, std::chrono::seconds(10));
    got += piece;
    if (piece.size() < 32 * 1024) break;  // the end of the answer, or the server closed
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto body = got.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << got.substr(0, 200);
  EXPECT_EQ(got.size() - body - 4, content.size()) << "the slow client was cut off";
  EXPECT_TRUE(got.substr(body + 4) == content) << "the run's bytes differ from the file's";
}

// A connection keeps its thread for all its requests, also across a
// blocking job, so nothing of it is ever touched by two threads.
TEST_F(ServerTest, AConnectionStaysOnOneThreadAcrossRequests) {
  start();
  HttpConnection c(port);
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    auto a = c.request("GET", "/where");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body.find("moved"), std::string::npos) << a.body;
    seen.insert(a.body);
  }
  EXPECT_EQ(seen.size(), 1u);
}

// A head sent a byte at a time keeps sending, so only a deadline for the
// whole head ends it; the idle time-out alone would let it run forever.
TEST_F(ServerTest, HeadTrickledByteByByteIsCutOffByTheHeadDeadline) {
  ServerLimits limits;
  limits.head_timeout = std::chrono::milliseconds(300);
  start(limits);
  HttpConnection slow(port);
  const std::string head = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n";
  bool cut = false;
  for (char ch : head) {
    slow.send_raw(std::string(1, ch));
    if (slow.closed_by_server(std::chrono::milliseconds(20))) {
      cut = true;
      break;
    }
  }
  EXPECT_TRUE(cut) << "the whole head arrived in " << head.size() * 20 << " ms or more";
}

TEST_F(ServerTest, AtTheConnectionCapIdleClientsGiveWayAndBusyOnesMakeNewClientsWait) {
  ServerLimits limits;
  limits.max_connections = 2;
  start(limits);
  // Two busy connections: a third client waits in the backlog.
  auto a = std::async(std::launch::async, [&] { return test::http_request(port, "GET", "/gate"); });
  auto b = std::async(std::launch::async, [&] { return test::http_request(port, "GET", "/gate"); });
  while (gate->waiting() != 2) std::this_thread::yield();
  auto third = std::async(std::launch::async, [&] { return test::http_request(port, "GET", "/hello").status; });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  gate->close();
  EXPECT_EQ(a.get().status, 200);
  EXPECT_EQ(b.get().status, 200);
  EXPECT_EQ(third.get(), 200);

  // Two idle keep-alive connections: the next client is served at once
  // and the idle ones are closed to make room.
  HttpConnection idle1(port), idle2(port);
  EXPECT_EQ(idle1.request("GET", "/hello").status, 200);
  EXPECT_EQ(idle2.request("GET", "/hello").status, 200);
  EXPECT_EQ(test::http_request(port, "GET", "/hello").status, 200);
  EXPECT_TRUE(idle1.closed_by_server() || idle2.closed_by_server());
}

TEST_F(ServerTest, StopClosesIdleConnectionsAndFinishesRequestsInProgress) {
  start();
  HttpConnection idle(port);
  EXPECT_EQ(idle.request("GET", "/hello").status, 200);
  auto in_progress = std::async(std::launch::async, [&] { return test::http_request(port, "GET", "/gate"); });
  while (gate->waiting() != 1) std::this_thread::yield();
  stop.fire();
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "waits for /gate";
  // Let the held request through.
  gate->close();
  auto a = in_progress.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "closed");
  EXPECT_FALSE(a.keep_alive);
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec) << "nobody listens after the stop";
}

TEST(BindLoopback, PortIsNotShared) {
  test::AsyncRuntime rt(1);
  auto a = bind_loopback(rt.executor(), 0);
  ASSERT_TRUE(a);
  auto b = bind_loopback(rt.executor(), a->local_endpoint().port());
  EXPECT_FALSE(b);
}

// Framing a request wrongly lets a client smuggle a second request past
// the first one's body; a trailer or chunk line of any size must end in an
// answer, never in an exception.
TEST_F(ServerTest, HostileFramingGets400OrAnAnswerAndTheServerStays) {
  start();
  struct Case {
    const char* what;
    std::string raw;
    const char* status;
  };
  const Case cases[] = {
      {"trailer over 64 KiB",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " +
           std::string(70 * 1024, 't') + "\r\n\r\n",
       "HTTP/1.1 4"},
      {"chunk extension over 64 KiB",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(70 * 1024, 'e') +
           "\r\na\r\n0\r\n\r\n",
       "HTTP/1.1 4"},
      {"chunked not last", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400 "},
      {"unknown coding", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400 "},
      {"unknown coding alone", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    HttpConnection conn(port);
    conn.send_raw(c.raw);
    std::string got = conn.read_until_close();
    EXPECT_TRUE(got.starts_with(c.status)) << c.what << " -> " << got.substr(0, 60);
    EXPECT_EQ(got.find("got:"), std::string::npos) << c.what;
  }
  EXPECT_EQ(test::http_request(port, "GET", "/hello").status, 200);
}

}  // namespace
}  // namespace qv::api
