#include "service/lifecycle/supervisor_schedule.h"

#include <algorithm>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace qv::service {

namespace asio = boost::asio;

std::chrono::seconds supervisor_pause(std::uint32_t unhealthy_count) {
  const std::uint32_t doublings = std::min<std::uint32_t>(unhealthy_count == 0 ? 0 : unhealthy_count - 1, 3);
  return std::chrono::seconds(15LL << doublings);
}

namespace {

class SteadyClock final : public SupervisorClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep_until(time_point t) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, t);
    boost::system::error_code ec;
    // A cancelled wait (the runtime stopping) ends the sleep early; the
    // loop then finds the controller gone or shutting down.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
};

}  // namespace

std::shared_ptr<SupervisorClock> steady_supervisor_clock() {
  static const std::shared_ptr<SupervisorClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

PassAction decide_pass(const PassFacts& f) {
  if (f.shutting_down || f.update_in_progress) return PassAction::nothing;
  if (!f.desired_enabled) return f.owns_tunnel ? PassAction::stop : PassAction::nothing;
  // A missing surface or a start-up block waits for the user; a port held
  // by another program waits for an explicit start (toggle, switch, save).
  if (!f.surface_ready || f.start_blocked || f.health_conflict) return PassAction::nothing;
  if (f.ownership_none || f.provider_is_cloudflare || f.served_port_differs || !f.server_running) {
    return PassAction::start;
  }
  return PassAction::check;
}

RecheckAction decide_recheck(const RecheckFacts& f) {
  // A start, stop, toggle or switch that ran while the lock was free made
  // the outcome stale.
  if (f.generation != f.noted_generation || f.shutting_down || f.update_in_progress ||
      !f.desired_enabled) {
    return RecheckAction::discard;
  }
  // A listener that answers, however slowly, is never stopped by its own
  // health check; one whose port refuses connections is bound again.
  if (!f.server_running || (f.api_down && f.no_listener)) return RecheckAction::restart;
  if (f.api_down) return RecheckAction::keep_listener;
  return RecheckAction::start_tunnel;
}

}  // namespace qv::service
