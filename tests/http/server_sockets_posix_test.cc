// Every socket of the server is close-on-exec: a child process started
// while it serves (the webview's helpers, a tool) must not keep the
// listener open after the server closes it, or the next bind fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/http/local_client.h"
#include "core/http/server.h"
#include "platform/socket.h"
#include "support/async_runtime.h"
#include "support/http_client.h"

using namespace qv::http;

namespace qv::api {
namespace {

namespace asio = boost::asio;

// Descriptors of this process that are TCP sockets bound to `port`
// locally: the listener and the connections it accepted.
std::vector<int> server_sockets(unsigned short port) {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
    if (ntohs(addr.sin_port) == port) out.push_back(fd);
  }
  return out;
}

TEST(ServerSockets, ListenerAndAcceptedConnectionsAreCloseOnExec) {
  test::AsyncRuntime rt(2);
  test::ManualStop stop(rt.executor());
  auto router = std::make_shared<Router>();
  router->route(beast_http::verb::get, "/hello", [](Request&) -> asio::awaitable<Response> {
    Response r{beast_http::status::ok, 11};
    r.body() = "hi";
    co_return r;
  });
  auto acceptor = bind_loopback(rt.executor(), 0);
  ASSERT_TRUE(acceptor) << acceptor.error();
  const unsigned short port = acceptor->local_endpoint().port();
  auto done = asio::co_spawn(rt.executor(), serve_http(std::move(*acceptor), router, [&] { return stop.wait(); }),
                             asio::use_future);
  {
    test::HttpConnection a(port), b(port);
    EXPECT_EQ(a.request("GET", "/hello").status, 200);
    EXPECT_EQ(b.request("GET", "/hello").status, 200);
    auto fds = server_sockets(port);
    EXPECT_GE(fds.size(), 3u) << "the listener and two accepted connections";
    for (int fd : fds) EXPECT_FALSE(platform::is_inheritable(static_cast<platform::NativeSocket>(fd))) << fd;
  }
  stop.fire();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Every TCP socket of this process that a child would inherit.
std::vector<int> inheritable_sockets() {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (platform::is_inheritable(static_cast<platform::NativeSocket>(fd))) out.push_back(fd);
  }
  return out;
}

// The self-probe's client socket too: while the server answers the probe,
// no socket of this process (the probe's among them) is inheritable.
TEST(ServerSockets, TheProbeClientSocketIsCloseOnExec) {
  test::AsyncRuntime rt(2);
  test::ManualStop stop(rt.executor());
  std::vector<int> seen_during_request{-1};
  auto router = std::make_shared<Router>();
  router->route(beast_http::verb::get, "/health", [&](Request&) -> asio::awaitable<Response> {
    seen_during_request = inheritable_sockets();
    Response r{beast_http::status::ok, 11};
    r.body() = "ok";
    co_return r;
  });
  auto acceptor = bind_loopback(rt.executor(), 0);
  ASSERT_TRUE(acceptor) << acceptor.error();
  const unsigned short port = acceptor->local_endpoint().port();
  auto done = asio::co_spawn(rt.executor(), serve_http(std::move(*acceptor), router, [&] { return stop.wait(); }),
                             asio::use_future);
  auto out = local_http_exchange_blocking(port, local_get_request("/health", {{"Host", "x"}, {"Connection", "close"}}),
                                          LocalHttpLimits{std::chrono::seconds(10)});
  EXPECT_TRUE(out.bytes.starts_with("HTTP/1.1 200")) << out.bytes;
  EXPECT_EQ(seen_during_request, std::vector<int>{});
  stop.fire();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A child process being started holds a copy of the listener from fork to
// exec, and the copy's release at exec can come after the child's start
// has been reported. A stopped server refuses connections even then.
TEST(ServerSockets, AStoppedServerRefusesConnectionsWhileACopyOfItsListenerIsHeld) {
  test::AsyncRuntime rt(2);
  test::ManualStop stop(rt.executor());
  auto acceptor = bind_loopback(rt.executor(), 0);
  ASSERT_TRUE(acceptor) << acceptor.error();
  const unsigned short port = acceptor->local_endpoint().port();
  // The descriptor as the child holds it: the same open socket.
  const int copy = ::fcntl(acceptor->native_handle(), F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(copy, 0);
  auto done = asio::co_spawn(rt.executor(),
                             serve_http(std::move(*acceptor), std::make_shared<Router>(), [&] { return stop.wait(); }),
                             asio::use_future);
  { test::HttpConnection served(port); }
  stop.fire();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_THROW(test::HttpConnection probe(port), std::exception) << "the held copy still takes connections";
  ::close(copy);
}

}  // namespace
}  // namespace qv::api
