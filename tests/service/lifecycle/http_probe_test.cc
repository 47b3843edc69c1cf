#include "service/lifecycle/health_probe.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <thread>

using namespace qv::http;

namespace qv {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// One connection on a loopback port: records the request, then answers
// with `reply` and closes, or holds the connection open without a word.
class OneShotListener {
 public:
  explicit OneShotListener(std::optional<std::string> reply)
      : acceptor_(ctx_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this, reply] {
      tcp::socket s(ctx_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec) return;
      asio::streambuf buf;
      asio::read_until(s, buf, "\r\n\r\n", ec);
      request_ = std::string(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
      if (!reply) {
        char c;
        s.read_some(asio::buffer(&c, 1), ec);  // until the prober gives up
        return;
      }
      asio::write(s, asio::buffer(*reply), ec);
    });
  }
  ~OneShotListener() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  const std::string& request() const { return request_; }

 private:
  asio::io_context ctx_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::string request_;
};

TEST(HttpProbe, HealthyAnswerAndTheExactRequest) {
  std::uint16_t port;
  std::string request;
  {
    OneShotListener l("HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n{\"ok\":true,\"version\":\"1\"}");
    port = l.port();
    EXPECT_TRUE(service::probe_api_health_blocking(port, "/agent/v1/health", "secret", "1").status);
    request = l.request();
  }
  EXPECT_EQ(request, "GET /agent/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nAuthorization: Bearer secret\r\nConnection: close\r\n\r\n");
}

TEST(HttpProbe, RefusedConnectionNamesTheStageAndKind) {
  std::uint16_t port;
  {
    asio::io_context ctx;
    tcp::acceptor a(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = a.local_endpoint().port();
  }  // closed again: nothing listens there now
  auto r = service::probe_api_health_blocking(port, "/api/health?compact=1", "t", "0.3");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error(), "stage=connect error=ConnectionRefused (os=111) (path=/api/health?compact=1)");
  EXPECT_TRUE(r.no_listener);
  EXPECT_FALSE(r.timed_out);
}

TEST(HttpProbe, SilentListenerTimesOutAtTheReadStage) {
  OneShotListener l(std::nullopt);
  auto start = std::chrono::steady_clock::now();
  auto r = service::probe_api_health_blocking(l.port(), "/agent/v1/health", "t", "1");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error(), "timeout after 5000ms at stage=read (path=/agent/v1/health, received=0B)");
  EXPECT_FALSE(r.no_listener) << "a listener that took the connection is there, however slow";
  EXPECT_TRUE(r.timed_out);
}

TEST(HttpProbe, ReadingStopsAtTheCap) {
  std::string huge = "HTTP/1.1 200 OK\r\n\r\n" + std::string(100000, 'x');
  OneShotListener l(huge);
  auto out = local_http_exchange_blocking(l.port(), local_get_request("/", {}), {1500ms, 8192});
  EXPECT_FALSE(out.timed_out);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.bytes.size(), 8192u);
  EXPECT_FALSE(out.answer.complete);  // the body runs to a close that never came
  EXPECT_EQ(out.answer.body.size(), 8192u - 19);
}

}  // namespace
}  // namespace qv

#include <boost/asio/co_spawn.hpp>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"

using namespace qv::access;

using namespace qv::stores;

namespace qv {
namespace {

Status run_local_probe(std::shared_ptr<AccessRuntime> access, const api::ApiState& api, std::uint16_t port) {
  asio::io_context ctx;
  Status result = fail("not run");
  asio::co_spawn(ctx, service::probe_local_api_health(std::move(access), api, port),
                 [&](std::exception_ptr, service::HealthProbe r) { result = std::move(r.status); });
  ctx.run();
  return result;
}

TEST(LocalApiProbe, SurfaceAndCredential) {
  auto access = std::make_shared<AccessRuntime>();
  api::ApiState api(BridgeConfig{}, "legacy-secret", nullptr);
  // Neither surface: no connection is even tried (port 1 would refuse).
  EXPECT_EQ(run_local_probe(access, api, 1).error(),
            "no local API surface enabled (agent=false, legacy=false)");

  api.legacy_api_enabled = true;
  {
    OneShotListener l("HTTP/1.1 200 OK\r\n\r\n{\"ok\":true,\"version\":\"0.3\"}");
    EXPECT_TRUE(run_local_probe(access, api, l.port()));
    EXPECT_EQ(l.request().substr(0, 32), "GET /api/health?compact=1 HTTP/1");
    EXPECT_NE(l.request().find("Authorization: Bearer legacy-secret\r\n"), std::string::npos);
  }

  access->state.write()->tokens.emplace_back();
  {
    OneShotListener l("HTTP/1.1 200 OK\r\n\r\n{\"ok\":true,\"version\":\"0.3\"}");
    // The agent surface wants version "1".
    EXPECT_EQ(run_local_probe(access, api, l.port()).error(),
              "stage=body invalid health payload (27B, path=/agent/v1/health)");
    EXPECT_NE(l.request().find("Authorization: Bearer vlk_"), std::string::npos);
  }
  EXPECT_FALSE(*access->probe_token.lock());  // withdrawn when the probe ended

  {
    OneShotListener l(std::nullopt);  // takes the request and never answers
    EXPECT_TRUE(run_local_probe(access, api, l.port()).error().starts_with("timeout after 5000ms at stage=read"));
  }
  EXPECT_TRUE(*access->probe_token.lock()) << "the request the probe gave up on may still wait in the server";
}

}  // namespace
}  // namespace qv
