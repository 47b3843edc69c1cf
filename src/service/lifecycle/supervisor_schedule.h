// Timing and decisions of the service supervisor, kept apart from the
// service objects so that they can be checked with an injected clock.
//
// The supervisor runs a pass, pauses, and runs the next pass until the
// controller is gone or the program shuts down. The pause grows with the
// number of consecutive unhealthy results: 15, 30, 60, then 120 s.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

namespace qv::service {

// 15 s * 2^min(n - 1, 3), with n - 1 taken as 0 when n is 0:
// 15 s for 0 and 1, 30 s for 2, 60 s for 3, 120 s for 4 and more.
std::chrono::seconds supervisor_pause(std::uint32_t unhealthy_count);

// The supervisor's notion of time. The production clock is the steady
// clock with an Asio timer; tests drive a manual one.
class SupervisorClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~SupervisorClock() = default;
  virtual time_point now() const = 0;
  // Completes once now() has reached `t`, on the caller's executor.
  virtual boost::asio::awaitable<void> sleep_until(time_point t) = 0;
};

// The steady clock; one instance serves any number of sleepers.
std::shared_ptr<SupervisorClock> steady_supervisor_clock();

// The loop itself, over any controller type. `ops` supplies
//   bool ops.shutting_down(Controller&)
//   awaitable<void> ops.run_pass(std::shared_ptr<Controller>)
//   awaitable<std::uint32_t> ops.unhealthy_count(Controller&)
// The loop holds only a weak reference between passes, so the controller
// can be released while the supervisor sleeps; it ends when the controller
// is gone or shutting_down() is true before a pass. The first pass runs at
// once.
template <class Controller, class Ops>
boost::asio::awaitable<void> run_supervisor_loop(std::weak_ptr<Controller> weak,
                                                 std::shared_ptr<SupervisorClock> clock, Ops ops) {
  for (;;) {
    std::uint32_t unhealthy = 0;
    {
      std::shared_ptr<Controller> controller = weak.lock();
      if (!controller) co_return;
      if (ops.shutting_down(*controller)) co_return;
      co_await ops.run_pass(controller);
      unhealthy = co_await ops.unhealthy_count(*controller);
    }
    co_await clock->sleep_until(clock->now() + supervisor_pause(unhealthy));
  }
}

// What a pass knows at its first, locked part.
struct PassFacts {
  bool shutting_down = false;
  bool update_in_progress = false;
  bool desired_enabled = false;
  // tunnel_ownership is neither `none` nor `adopted`: something this
  // program runs or recorded is still up.
  bool owns_tunnel = false;
  bool ownership_none = true;
  // The legacy surface is installed, or at least one agent token exists.
  bool surface_ready = false;
  bool start_blocked = false;
  bool health_conflict = false;
  bool provider_is_cloudflare = false;
  bool served_port_differs = false;
  // server_task is present and its task has not finished.
  bool server_running = false;
};

enum class PassAction {
  nothing,     // the pass is over
  stop,        // stop_file_service
  start,       // start_builtin_api
  check,       // note the generation and check from outside, unlocked
};

PassAction decide_pass(const PassFacts& f);

// What the third part knows after the unlocked checks.
struct RecheckFacts {
  std::uint64_t noted_generation = 0;
  std::uint64_t generation = 0;
  bool shutting_down = false;
  bool update_in_progress = false;
  bool desired_enabled = false;
  bool api_down = false;  // the local probe failed
  bool no_listener = false;  // ... because nothing accepted its connection
  bool server_running = false;
};

enum class RecheckAction {
  discard,      // the outcome went stale or is no longer wanted
  restart,      // start_builtin_api
  start_tunnel,  // start_tunnel with the outcome as `previous`
  // The running listener accepted the probe's connection but did not pass
  // (slow, or a wrong answer): it stays open, counted as unhealthy, and
  // is checked again after the pause.
  keep_listener,
};

RecheckAction decide_recheck(const RecheckFacts& f);

}  // namespace qv::service
