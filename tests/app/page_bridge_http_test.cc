// The window's loopback bridge as a browser and a hostile page meet it:
// the real server on 127.0.0.1, spoken to over HTTP.
#include "app/page/page_bridge_http.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <thread>

#include "core/base/mutex.h"
#include "support/http_client.h"
#include "support/scoped_env.h"

namespace qv::app {
namespace {

using test::Headers;
using test::http_request;

// Starts a real bridge server over a temporary folder and records the commands that get past its
// checks. The requests are written by hand, so a test decides on each header itself, Host, Cookie
// and Origin included. `ctx` and `dir` belong to the fixture and not to a server, which lets one
// test run several servers in a row as successive runs of one program.
class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = generate_app_context();
    ASSERT_TRUE(c) << c.error();
    ctx = std::move(*c);
  }

  // Gives null if the server fails to start, after noting the error, so the tests assert on the
  // pointer before they use it.
  std::unique_ptr<PageBridgeServer> start(std::optional<std::filesystem::path> hand_over = std::nullopt) {
    auto s = PageBridgeServer::start(
        ctx,
        [this](std::string command, std::string body, Reply reply) {
          // Notes the command, then echoes its name and body; a test can tell from the answer that
          // the request arrived unchanged.
          commands.push_back(command);
          reply({true, "{\"ran\":\"" + command + "\",\"body\":" + body + "}"});
        },
        {dir.path(), std::move(hand_over)});
    EXPECT_TRUE(s) << s.error();
    return s ? std::move(*s) : nullptr;
  }

  static std::string host_of(const PageBridgeServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }
  static std::string target_of(const std::string& url) { return url.substr(url.find('/', 7)); }

  // Spends a fresh ticket as the window's first load does: the cookie
  // header its later requests carry.
  static std::string enter(PageBridgeServer& s) {
    auto a = http_request(s.port(), "GET", target_of(s.new_ticket_url()), {{"Host", host_of(s)}});
    EXPECT_EQ(a.status, 302);
    auto set = a.header("set-cookie").value_or("");
    // Cuts the attributes off at the first semicolon; without one, find gives npos and the whole
    // text is kept.
    return set.substr(0, set.find(';'));
  }

  test::TempDir dir;
  AppContext ctx;
  std::vector<std::string> commands;
};

TEST_F(PageBridgeTest, OnlyASpentTicketsCookieFromThisServersOwnPageGetsIn) {
  auto server = start();
  ASSERT_TRUE(server);
  const std::string host = host_of(*server), origin = "http://" + host;

  // The valid flow: the ticket becomes an HttpOnly, SameSite=Strict
  // cookie and leaves the address.
  const std::string ticket = target_of(server->new_ticket_url());
  auto first = http_request(server->port(), "GET", ticket, {{"Host", host}});
  ASSERT_EQ(first.status, 302);
  EXPECT_EQ(first.header("location"), "/");
  const std::string set_cookie = first.header("set-cookie").value_or("");
  EXPECT_NE(set_cookie.find("; HttpOnly"), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("; SameSite=Strict"), std::string::npos) << set_cookie;
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  // The value without the cookie's name, used below to show that it differs from the ticket and to
  // try it as one.
  const std::string value = cookie.substr(cookie.find('=') + 1);
  EXPECT_GE(value.size(), 43u);
  EXPECT_EQ(ticket.find(value), std::string::npos) << "the cookie is not the ticket";

  // Another cookie comes first, as browsers send all cookies of a host in one header; the server
  // must pick out its own.
  auto page = http_request(server->port(), "GET", "/", {{"Host", host}, {"Cookie", "other=1; " + cookie}});
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.header("content-security-policy"));
  auto command = http_request(server->port(), "POST", "/__ipc/get_snapshot",
                              {{"Host", host}, {"Cookie", cookie}, {"Origin", origin}}, "{\"a\":1}");
  EXPECT_EQ(command.status, 200);
  EXPECT_EQ(command.body, "{\"ran\":\"get_snapshot\",\"body\":{\"a\":1}}");
  EXPECT_EQ(commands, std::vector<std::string>{"get_snapshot"});

  // A live ticket for the rebound-name case. That the ticket itself is good shows that the refusal
  // comes from the Host header.
  const std::string unspent = target_of(server->new_ticket_url());
  // Same name and same length as the real cookie, so that nothing but the value can be the reason
  // for the refusal.
  const std::string wrong_cookie = cookie.substr(0, cookie.find('=') + 1) + std::string(value.size(), 'A');
  // Each case departs from the valid flow above in the way `what` tells. A wrong Host gives 421,
  // whatever ticket or cookie comes with it; a missing or wrong credential, Origin or method gives
  // 403.
  struct Case {
    const char* what;
    std::string method, target;
    Headers headers;
    int status;
  } cases[] = {
      {"no cookie, the page", "GET", "/", {{"Host", host}}, 403},
      {"no cookie, a command", "POST", "/__ipc/get_snapshot", {{"Host", host}, {"Origin", origin}}, 403},
      {"no cookie, the events", "GET", "/__events", {{"Host", host}}, 403},
      {"a wrong cookie", "POST", "/__ipc/get_snapshot", {{"Host", host}, {"Origin", origin}, {"Cookie", wrong_cookie}}, 403},
      {"a reused ticket", "GET", ticket, {{"Host", host}}, 403},
      {"a ticket of a wrong value", "GET", "/?ticket=" + value, {{"Host", host}}, 403},
      {"a foreign Host", "GET", "/", {{"Host", "localhost:" + std::to_string(server->port())}, {"Cookie", cookie}}, 421},
      {"a rebound name with a live ticket", "GET", unspent, {{"Host", "evil.example:" + std::to_string(server->port())}}, 421},
      {"a rebound name with the cookie", "POST", "/__ipc/get_snapshot",
       {{"Host", "evil.example:" + std::to_string(server->port())}, {"Origin", "http://evil.example:" + std::to_string(server->port())}, {"Cookie", cookie}}, 421},
      {"a foreign Origin on a command", "POST", "/__ipc/get_snapshot", {{"Host", host}, {"Origin", "http://evil.example"}, {"Cookie", cookie}}, 403},
      {"no Origin on a command", "POST", "/__ipc/get_snapshot", {{"Host", host}, {"Cookie", cookie}}, 403},
      {"a command by GET", "GET", "/__ipc/get_snapshot", {{"Host", host}, {"Origin", origin}, {"Cookie", cookie}}, 403},
  };
  for (const Case& c : cases) {
    auto a = http_request(server->port(), c.method, c.target, c.headers, c.method == "POST" ? std::optional<std::string>("{}") : std::nullopt);
    EXPECT_EQ(a.status, c.status) << c.what;
    // A refusal must not hand out a cookie, or the next request would get in.
    EXPECT_FALSE(a.header("set-cookie")) << c.what;
  }
  // The one entry is from the valid command above.
  EXPECT_EQ(commands.size(), 1u) << "no refused command ran";
  // The rebound name did not spend the ticket it carried.
  EXPECT_EQ(http_request(server->port(), "GET", unspent, {{"Host", host}}).status, 302);

  // A browser that lands on a spent ticket is told how to get a window.
  auto spent = http_request(server->port(), "GET", ticket, {{"Host", host}});
  EXPECT_EQ(spent.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(spent.body.find("tray"), std::string::npos) << spent.body;
}

TEST_F(PageBridgeTest, TheOriginIsKeptAcrossRunsAndTheCookieIsNot) {
  // Each run here starts with the same context and the same folder; the server object is new.
  auto first = start();
  ASSERT_TRUE(first);
  const unsigned short port = first->port();
  const std::string cookie = enter(*first);
  // The port must be released before the next run can take it.
  first->stop();

  // The same port and so the same origin; the last run's cookie is void.
  auto second = start();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port(), port);
  auto stale = http_request(port, "GET", "/", {{"Host", host_of(*second)}, {"Cookie", cookie}});
  EXPECT_EQ(stale.status, 403);
  second->stop();

  // Held by another program: a new port, kept from then on.
  boost::asio::io_context io;
  // Binding and listening on the old port keeps it taken for the rest of the test.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address_v4("127.0.0.1"), port});
  auto third = start();
  ASSERT_TRUE(third);
  EXPECT_NE(third->port(), port);
  // The fourth run must come back to this port and not to the first one, although the holder still
  // has that.
  const unsigned short moved = third->port();
  third->stop();
  auto fourth = start();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->port(), moved);
}

TEST_F(PageBridgeTest, TheHandOverFileAlwaysHoldsAnUnspentTicket) {
  const auto file = dir / "page-bridge.json";
  auto server = start(file);
  ASSERT_TRUE(server);
  // Each round spends the ticket it reads. The next round succeeds only if the file has been given
  // a new one by the time the answer to the last request is in.
  for (int i = 0; i < 3; ++i) {
    auto info = nlohmann::json::parse(test::read_all(file));
    EXPECT_EQ(http_request(server->port(), "GET", target_of(info["url"].get<std::string>()), {{"Host", host_of(*server)}}).status, 302) << i;
  }
  server->stop();
  // Stopping takes the file away, so no address of a server that has gone is left behind.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(PageBridgeTest, OpenPagesCountsTheEventStreamsHeldOpen) {
  auto server = start();
  ASSERT_TRUE(server);
  const std::string cookie = enter(*server);
  // Having a cookie doesn't count as an open page; an event stream does.
  EXPECT_EQ(server->open_pages(), 0u);
  // Shared with the server's threads, which may call after this test.
  struct Told {
    Mutex mutex;
    std::vector<std::size_t> counts GUARDED_BY(mutex);
    std::promise<void> none_open;
  };
  auto told = std::make_shared<Told>();
  // Taken before the callback is installed, so the test holds its end before a server thread can
  // touch the promise.
  auto none_open = told->none_open.get_future();
  // Captures the shared pointer by value, so the state stays alive for as long as the server keeps
  // the callback. The count is stored before the promise is kept, and the test reads the list
  // under the same mutex. Zero may be told once, since a second set_value would throw.
  server->on_pages_changed([told](std::size_t n) {
    MutexLock lock(told->mutex);
    told->counts.push_back(n);
    if (n == 0) told->none_open.set_value();
  });
  {
    // The socket lives in this block; leaving it closes the connection, which is how the page goes
    // away.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket stream(io);
    stream.connect({boost::asio::ip::make_address_v4("127.0.0.1"), server->port()});
    const std::string head = "GET /__events HTTP/1.1\r\nHost: " + host_of(*server) + "\r\nCookie: " + cookie + "\r\n\r\n";
    boost::asio::write(stream, boost::asio::buffer(head));
    boost::asio::streambuf in;
    // Reading up to the blank line waits for the response headers, so the count is looked at after
    // the server has accepted the stream.
    boost::asio::read_until(stream, in, "\r\n\r\n");
    EXPECT_EQ(server->open_pages(), 1u);
  }
  // The page went away: a later write of its stream finds it gone.
  for (int i = 0; i < 60'000 && none_open.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i)
    server->publish("probe", "null");
  // The loop above publishes about once a millisecond and gives up after 60,000 tries; a wait of
  // zero seconds then tells which of the two ended it.
  ASSERT_EQ(none_open.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(server->open_pages(), 0u);
  MutexLock lock(told->mutex);
  // Exactly one rise and one fall: no call for the published events and none repeated.
  EXPECT_EQ(told->counts, (std::vector<std::size_t>{1, 0}));
}

// A page that stops reading holds up neither the sender nor the others:
// it loses the oldest events and is told so by one gap event.
TEST_F(PageBridgeTest, AStalledEventStreamLosesEventsInsteadOfBlockingTheSender) {
  auto server = start();
  ASSERT_TRUE(server);
  const std::string cookie = enter(*server);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket stream(io);
  stream.connect({boost::asio::ip::make_address_v4("127.0.0.1"), server->port()});
  const std::string head = "GET /__events HTTP/1.1\r\nHost: " + host_of(*server) + "\r\nCookie: " + cookie + "\r\n\r\n";
  boost::asio::write(stream, boost::asio::buffer(head));
  boost::asio::streambuf in;
  boost::asio::read_until(stream, in, "\r\n\r\n");
  // The stream is registered once its first event arrives.
  std::string seen;
  // An event published before the stream is registered wouldn't reach it, so the probe is sent
  // again until one is read. More than one may be on the way by then; the count below passes over
  // such frames.
  while (seen.find("\"ready\"") == std::string::npos) {
    server->publish("probe", "\"ready\"");
    boost::asio::read_until(stream, in, "\n\n");
    seen.assign(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
  }
  // Drops what was read so far, so the count starts with an empty buffer.
  in.consume(in.size());

  // Far more than the socket's buffers and the backlog hold, unread.
  const std::string payload = "\"" + std::string(64 * 1024, 'x') + "\"";
  constexpr int kSent = 2000;
  // The sender runs on its own thread so that the test can put a limit on its time. "last" is
  // published after the flood and marks where reading may stop; as the newest event it is not the
  // one to be dropped.
  auto sent = std::async(std::launch::async, [&] {
    for (int i = 0; i < kSent; ++i) server->publish("bridge-log", payload);
    server->publish("last", "true");
  });
  // Nothing is read from the socket until the sender is done; reading earlier would make room and
  // hide a sender that blocks.
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the sender was held up";

  int values = 0;
  bool gap = false;
  for (;;) {
    // Returns once the buffer holds at least one whole frame, but it may have read further, into
    // several frames or a part of one.
    boost::asio::read_until(stream, in, "\n\n");
    std::string all(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
    std::size_t end;
    bool last = false;
    // Takes each whole frame off the front and leaves a partial one in the buffer for the next
    // read. `all` is a copy, so the same end + 2 characters, the frame and its blank line, are
    // removed from both.
    while ((end = all.find("\n\n")) != std::string::npos) {
      const std::string frame = all.substr(0, end);
      all.erase(0, end + 2);
      in.consume(end + 2);
      // The names are searched with their quotes, so "bridge-log" does not match inside
      // "bridge-log-gap".
      if (frame.find("\"bridge-log-gap\"") != std::string::npos) gap = true;
      else if (frame.find("\"bridge-log\"") != std::string::npos) ++values;
      else if (frame.find("\"last\"") != std::string::npos) last = true;
    }
    if (last) break;
  }
  EXPECT_TRUE(gap);
  // Fewer events than were sent, together with the gap, show that some were dropped and that the
  // page was told.
  EXPECT_LT(values, kSent);
}

}  // namespace
}  // namespace qv::app
