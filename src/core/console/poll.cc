/*
 * Answers a console's long poll. The session lookup and the building of the state run on the
 * blocking pool, while the wait between them is a suspended coroutine. A presence guard spans the
 * wait and the final build, so the device counts as online throughout. Since the wait can be long,
 * the runtime switch and the device are checked again before the state is sent.
 */
#include "core/console/poll.h"

#include <atomic>
#include <charconv>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/blocking.h"
#include "core/console/presence.h"
#include "core/console/session.h"
#include "core/console/state.h"
#include "core/exec/exec_runtime.h"

namespace qv::console {

namespace asio = boost::asio;

namespace {

// The whole text must be one decimal number that fits 64 bits, after at most one plus sign: "+5"
// gives 5, while "", "-5", "++5" and "5x" give nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc{} || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return n;
}

// Resumes when the channel moves past `seen`, the timeout passes, the
// channel closes or the client goes away, whichever comes first.
asio::awaitable<void> wait_change_or_gone(WatchSignal& channel, std::uint64_t seen,
                                          std::chrono::milliseconds timeout, http::BodySource* body) {
  auto ex = co_await asio::this_coro::executor;
  auto initiation = [&channel, seen, timeout, ex, body](auto handler) {
    using H = decltype(handler);
    // Both callbacks share this object, because the completion handler may run only once and
    // either callback may come first, or both at the same time.
    struct Once {
      std::atomic<bool> fired{false};
      std::optional<H> handler;
    };
    auto once = std::make_shared<Once>();
    once->handler.emplace(std::move(handler));
    auto fire = [once, ex] {
      if (once->fired.exchange(true)) return;
      // Posting resumes the coroutine on its own executor, not inside the callback that fired.
      asio::post(ex, [once] {
        H h = std::move(*once->handler);
        once->handler.reset();
        std::move(h)();
      });
    };
    channel.wait_async(seen, timeout, ex, [fire](WatchWait) { fire(); });
    if (body) body->watch_peer_close(fire);
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
  // Ends the peer watch once the wait is over, whichever callback ended it.
  if (body) body->stop_peer_watch();
}

}  // namespace

// Parts without "=" and unknown names are skipped, and the last valid value of a repeated name
// wins. Waits are clamped: `wait_ms=100` becomes 500 and `wait_ms=60000` becomes 25,000.
PollQuery parse_poll_query(std::optional<std::string_view> query) {
  PollQuery q;
  if (!query) return q;
  std::string_view rest = *query;
  while (true) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    auto eq = part.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = part.substr(0, eq), value = part.substr(eq + 1);
      if (name == "wait_ms") {
        if (auto n = parse_unsigned(value)) q.wait_ms = std::clamp(*n, kPollMinWaitMs, kPollMaxWaitMs);
      } else if (name == "since") {
        if (auto n = parse_unsigned(value)) q.since = *n;
      }
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return q;
}

asio::awaitable<http::Response> handle_console_poll(ContextPtr ctx, http::Request& req) {
  auto lookup = [ctx, head = req.head]() { return find_console_session(*ctx, head); };
  auto found = co_await async::run_blocking(std::move(lookup));
  // The outer result is empty when the job itself failed; the inner one carries the refusal from
  // the session check.
  if (!found) co_return approval_error(500, "internal_error");
  if (!*found) co_return std::move(found->error());
  ConsoleSession session = **found;
  const PollQuery q = parse_poll_query(req.head.query);
  auto runtime = ctx->approval();

  auto ex = co_await asio::this_coro::executor;
  GraceScheduler grace = [ex](ApprovalClock::time_point deadline, std::function<void()> run) {
    // The timer's own handler holds it, which keeps it alive after this request ends. `run` is
    // called on an error too, so it has to check the deadline itself.
    auto timer = std::make_shared<asio::steady_timer>(ex, deadline);
    timer->async_wait([timer, run = std::move(run)](const boost::system::error_code&) { run(); });
  };
  std::optional<PresenceGuard> presence;
  presence.emplace(runtime, session.device_id, std::move(grace));

  if (auto exec = ctx->exec(); exec && q.since != 0) {
    const std::uint64_t version = exec->changes().version();
    // Read after the guard is built, because its constructor may announce a change. With `since=7`
    // the poll waits at version 7, or at version 8 if it brought the device online; at another
    // version it answers at once.
    const std::uint64_t expected = q.since + (presence->newly_online() ? 1 : 0);
    if (expected == version)
      co_await wait_change_or_gone(exec->changes(), version, std::chrono::milliseconds(q.wait_ms), req.body);
  }

  auto answer = [ctx, session, runtime]() {
    if (!runtime->enabled.load()) return approval_not_found();
    bool present = false;
    {
      ReaderLock lock(runtime->store_mutex);
      for (const auto& d : runtime->store.devices) present = present || d.id == session.device_id;
    }
    if (!present) return approval_error(401, "device_revoked");
    return approval_json_response(200, build_console_state(*ctx, session));
  };
  auto r = co_await async::run_blocking(std::move(answer));
  // Released only after the state is built, so the grace period starts from here and not from the
  // end of the wait.
  presence.reset();
  co_return r ? std::move(*r) : approval_error(500, "internal_error");
}

}  // namespace qv::console
