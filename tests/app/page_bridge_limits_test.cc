// The window's loopback bridge against local processes that hold
// connections open: what a connection that has not shown this run's
// secret may hold, and the room the window's own connections keep. Built
// natively and for Windows (run under Wine).
#include "app/page/page_bridge_http.h"

#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <memory>
#include <vector>

#include "support/http_client.h"
#include "support/scoped_env.h"

namespace qv::app {
namespace {

using test::http_request;
using test::HttpConnection;

class PageBridgeLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = generate_app_context();
    ASSERT_TRUE(c) << c.error();
    auto s = PageBridgeServer::start(*c,
                                     [](std::string command, std::string, Reply reply) {
                                       reply({true, "\"" + command + "\""});
                                     },
                                     {dir.path(), std::nullopt});
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    host = "127.0.0.1:" + std::to_string(server->port());
  }

  test::TempDir dir;
  std::unique_ptr<PageBridgeServer> server;
  std::string host;
};

TEST_F(PageBridgeLimits, ThePageLoadsWhileManyIdleConnectionsAreHeldAndTheyAreLetGo) {
  // Far more than the bounds, connected and silent, before the window.
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 80; ++i) idle.push_back(std::make_unique<HttpConnection>(server->port()));

  // The window's load: the ticket, the page, a command, the event stream.
  const std::string url = server->new_ticket_url();
  auto entered = http_request(server->port(), "GET", url.substr(url.find('/', 7)), {{"Host", host}});
  ASSERT_EQ(entered.status, 302);
  const std::string set = entered.header("set-cookie").value_or("");
  const std::string cookie = set.substr(0, set.find(';'));
  HttpConnection window(server->port());
  EXPECT_EQ(window.request("GET", "/", {{"Host", host}, {"Cookie", cookie}}).status, 200);
  auto command = window.request("POST", "/__ipc/get_snapshot",
                                {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://" + host}}, "{}");
  EXPECT_EQ(command.status, 200);
  EXPECT_EQ(command.body, "\"get_snapshot\"");
  HttpConnection stream(server->port());
  stream.send_raw("GET /__events HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n");
  EXPECT_NE(stream.read_at_least(12).find("200 OK"), std::string::npos);

  // The silent ones are let go within seconds; the window's stay.
  for (auto& c : idle) EXPECT_TRUE(c->closed_by_server(std::chrono::seconds(15)));
  EXPECT_EQ(window.request("GET", "/", {{"Host", host}, {"Cookie", cookie}}).status, 200);
  EXPECT_EQ(server->open_pages(), 1u);
}

TEST_F(PageBridgeLimits, ARequestWithoutTheSecretIsRefusedBeforeItsBodyAndEndsTheConnection) {
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"a command with a large body announced",
       "POST /__ipc/get_snapshot HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nContent-Length: 33554432\r\n\r\n",
       403},
      {"the page", "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 403},
      {"another name", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpConnection peer(server->port());
    // Only the head: the answer comes without the body, and the server
    // closes the connection after it.
    peer.send_raw(c.head);
    const std::string answer = peer.read_until_close(std::chrono::seconds(10));
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  }
}

}  // namespace
}  // namespace qv::app
