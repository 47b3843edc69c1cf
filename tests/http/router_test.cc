/*
 * Checks how a router picks a handler from method and path. Two routers with fallbacks of their
 * own are nested under prefixes of a third, and resolve() returns a handler and fills in the label
 * and path parameters of the request head. A handler pointer doesn't tell which handler it is, so
 * those made by tag() answer with a name, and the fixture runs the chosen one to read it.
 */
#include "core/http/router.h"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

using namespace qv::http;

namespace qv::api {
namespace {

Handler tag(std::string name) {
  // name lives in the lambda object, not in the coroutine, so the handler must outlive the
  // coroutine it starts; here root holds it for the whole test.
  return [name](Request&) -> boost::asio::awaitable<Response> {
    Response r;
    r.body() = name;
    co_return r;
  };
}

struct Resolved {
  std::string label;
  const Handler* handler;
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    Router agent;
    agent.route(beast_http::verb::get, "/read", tag("read"))
        .route(beast_http::verb::post, "/write", tag("write"))
        .route(beast_http::verb::get, "/exec/{job_id}", tag("job"))
        .route(beast_http::verb::post, "/exec/{job_id}/cancel", tag("cancel"))
        .fallback(tag("agent-fallback"));
    Router console;
    console.route(beast_http::verb::get, "/", tag("console-page")).fallback(tag("console-fallback"));
    root.route(beast_http::verb::get, "/", tag("root")).route(beast_http::verb::get, "/api/read", tag("read"));
    root.fallback(tag("root-fallback"));
    // The routers are moved from here, so their routes and fallbacks must be registered before
    // this line.
    root.nest("/agent/v1", std::move(agent)).nest("/approval", std::move(console));
  }

  // Which handler answers, and with which label.
  std::pair<std::string, std::string> resolve(beast_http::verb m, std::string path) {
    RequestHead h;
    h.method = m;
    h.path = std::move(path);
    const Handler* hd = root.resolve(h);
    if (!hd) return {"<none>", h.route_label};
    return {label_to_name(hd), h.route_label};
  }

  std::string label_to_name(const Handler* hd) {
    // Identify a handler by running it to completion on a private context.
    boost::asio::io_context io;
    std::string name;
    RequestHead h;
    Request req{h, nullptr};
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { name = (co_await (*hd)(req)).body(); },
        boost::asio::detached);
    // Runs the coroutine to its end on this thread, so the locals it captured by reference stay
    // valid and name is set on return. detached drops an exception, which would leave name empty.
    io.run();
    return name;
  }

  Router root;
};

TEST_F(RouterTest, RoutesFallbacksAndLabels) {
  using V = beast_http::verb;
  // A matched route is labelled with its full pattern, prefix included: /agent/v1/exec/j%2D1 gives
  // /agent/v1/exec/{job_id}. Without a match the label is the path. A prefix ends at a whole
  // segment, so /agent/v1x goes to the root's fallback, and {job_id} doesn't accept an empty
  // segment.
  struct Case {
    V method;
    std::string path, handler, label;
  } cases[] = {
      {V::get, "/agent/v1/read", "read", "/agent/v1/read"},
      {V::get, "/api/read", "read", "/api/read"},
      {V::post, "/agent/v1/write", "write", "/agent/v1/write"},
      // A known path with another method goes to the router's fallback.
      {V::get, "/agent/v1/write", "agent-fallback", "/agent/v1/write"},
      {V::post, "/agent/v1/read", "agent-fallback", "/agent/v1/read"},
      {V::get, "/agent/v1/nothing", "agent-fallback", "/agent/v1/nothing"},
      {V::get, "/agent/v1", "agent-fallback", "/agent/v1"},
      {V::get, "/agent/v1/read/", "agent-fallback", "/agent/v1/read/"},
      {V::get, "/agent/v1x", "root-fallback", "/agent/v1x"},
      {V::get, "/agent/v1/exec/j%2D1", "job", "/agent/v1/exec/{job_id}"},
      {V::post, "/agent/v1/exec/j1/cancel", "cancel", "/agent/v1/exec/{job_id}/cancel"},
      {V::get, "/agent/v1/exec/", "agent-fallback", "/agent/v1/exec/"},
      {V::get, "/approval/", "console-page", "/approval/"},
      {V::get, "/approval/nope", "console-fallback", "/approval/nope"},
      {V::post, "/api/list", "root-fallback", "/api/list"},
      {V::get, "/", "root", "/"},
  };
  for (const auto& c : cases) {
    auto [name, label] = resolve(c.method, c.path);
    EXPECT_EQ(name, c.handler) << c.path;
    EXPECT_EQ(label, c.label) << c.path;
  }
}

TEST_F(RouterTest, PathParametersAreDecoded) {
  RequestHead h;
  h.method = beast_http::verb::get;
  h.path = "/agent/v1/exec/a%20b+c";
  ASSERT_NE(root.resolve(h), nullptr);
  // %20 becomes a space but + stays as it is, since + stands for a space in a query and not in a
  // path.
  EXPECT_EQ(h.params.at("job_id"), "a b+c");
}

}  // namespace
}  // namespace qv::api
