/*
 * Maps the console's paths to their handlers. Except for the long poll and the fallback, each
 * route goes through `blocking_route`, which awaits the body on the connection's coroutine and
 * then runs a plain synchronous function on the blocking pool. Such a function gets the context,
 * the request head and the body result, and returns a complete response.
 */
#include "core/console/router.h"

#include "core/base/blocking.h"
#include "core/console/actions.h"
#include "core/console/decisions.h"
#include "core/console/devices.h"
#include "core/console/files.h"
#include "core/console/pairing.h"
#include "core/console/poll.h"
#include "core/console/session.h"
#include "core/console/state.h"

namespace qv::console {

namespace asio = boost::asio;
using beast_http::verb;

namespace {

using Sync = std::function<http::Response(const Context&, const http::RequestHead&, const BodyRead&)>;

// Reads the body (when the route takes one) before the guards run, so that
// the guards still answer first; the rest runs on the blocking pool.
http::Handler blocking_route(ContextPtr ctx, bool reads_body, Sync body_fn) {
  // This lambda is a coroutine, so its captures live in the handler object and not in the
  // coroutine's frame. The router that owns the handler must outlive the requests it serves.
  return [ctx = std::move(ctx), reads_body, body_fn = std::move(body_fn)](http::Request& req) -> asio::awaitable<http::Response> {
    BodyRead body = std::string{};
    // A failed or oversized read is not answered here but passed on as an error in `body`, so a
    // handler can refuse a bad session before it reports the size.
    if (reads_body && req.body) body = co_await req.body->read(kConsoleBodyLimit);
    // The job owns copies of the head and the context pointer because it runs on another thread.
    auto job = [ctx, head = req.head, body = std::move(body), body_fn] { return body_fn(*ctx, head, body); };
    auto answer = co_await async::run_blocking(std::move(job));
    // An empty answer means the job failed to produce a response.
    co_return answer ? std::move(*answer) : approval_error(500, "internal_error");
  };
}

// Unlike the poll, this does not refuse a request without a valid session: it answers 200 with a
// state built from an empty session. The guard has to pass before the approval runtime is
// dereferenced.
http::Response console_state(const Context& ctx, const http::RequestHead& head, const BodyRead&) {
  if (auto passed = guard_approval_router(ctx, head); !passed) return std::move(passed.error());
  std::optional<std::string_view> cookie;
  if (auto it = head.headers.find(beast_http::field::cookie); it != head.headers.end()) {
    std::string_view v(it->value().data(), it->value().size());
    if (is_visible_ascii(v)) cookie = v;
  }
  auto session = validate_console_session(*ctx.approval(), cookie);
  return approval_json_response(200, build_console_state(ctx, session));
}

Sync file(ConsoleFileKind kind) {
  return [kind](const Context& ctx, const http::RequestHead& head, const BodyRead&) {
    return serve_console_file(ctx, head, kind);
  };
}

// A missing path parameter gives an empty string, so handlers that take an id must cope with one.
std::string param(const http::RequestHead& head, const char* name) {
  auto it = head.params.find(name);
  return it == head.params.end() ? std::string{} : it->second;
}

}  // namespace

// The poll is routed directly, since in `blocking_route` its wait of up to 25 s would occupy a
// pool thread. The context pointer is copied into each handler, which keeps the context alive as
// long as the router.
http::Router build_console_router(ContextPtr ctx) {
  http::Router r;
  r.route(verb::get, "/", blocking_route(ctx, false, file(ConsoleFileKind::page)))
      .route(verb::get, "/app.css", blocking_route(ctx, false, file(ConsoleFileKind::styles)))
      .route(verb::get, "/app.js", blocking_route(ctx, false, file(ConsoleFileKind::script)))
      .route(verb::get, "/icon.png", blocking_route(ctx, false, file(ConsoleFileKind::icon)))
      .route(verb::get, "/api/state", blocking_route(ctx, false, &console_state))
      .route(verb::get, "/api/poll", [ctx](http::Request& req) { return handle_console_poll(ctx, req); })
      .route(verb::post, "/api/pair", blocking_route(ctx, true, &handle_pair_device))
      .route(verb::post, "/api/device-name", blocking_route(ctx, true, &handle_rename_device))
      .route(verb::post, "/api/logout",
             blocking_route(ctx, true, [](const Context& c, const http::RequestHead& h, const BodyRead&) {
               // The body is read from the connection but ignored, so its content or size does not
               // affect the logout.
               return handle_console_logout(c, h);
             }))
      .route(verb::post, "/api/approvals/{id}/decide",
             blocking_route(ctx, true, [](const Context& c, const http::RequestHead& h, const BodyRead& b) {
               // The id comes from the `{id}` part of the path, not from the body.
               return handle_decide_approval(c, h, param(h, "id"), b);
             }))
      .route(verb::post, "/api/timed-grants", blocking_route(ctx, true, &handle_create_timed_grant))
      .route(verb::post, "/api/timed-grants/revoke", blocking_route(ctx, true, &handle_revoke_timed_grants))
      .route(verb::post, "/api/sessions/revoke", blocking_route(ctx, true, &handle_revoke_sessions))
      .route(verb::post, "/api/tokens/{id}/disable",
             blocking_route(ctx, true, [](const Context& c, const http::RequestHead& h, const BodyRead&) {
               return handle_disable_token(c, h, param(h, "id"));
             }))
      .fallback([](http::Request&) -> asio::awaitable<http::Response> { co_return approval_not_found(); });
  return r;
}

}  // namespace qv::console
