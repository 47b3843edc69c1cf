// The service supervisor: one task, started once by the desktop shell's
// set-up hook, that keeps the local service in the state the user asked
// for. Each pass stops the service when the connection is paused,
// (re)starts it when it is wanted but not running, and otherwise checks
// the running service from outside (the local probe, and for Tailscale the
// node check) before it lets the tunnel start repair or re-publish.
//
// The service lock is held for the first and third parts of a pass, not
// while probing: a start or stop that ran meanwhile advances
// `generation`, and the third part then drops the stale result.
#pragma once

#include <memory>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "service/state/service_controller.h"
#include "service/lifecycle/supervisor_schedule.h"

namespace qv::service {

// Spawns the detached supervisor task on `ex` and returns at once. The
// task holds the controller only for the length of a pass.
void start_service_supervisor(const std::shared_ptr<ServiceController>& controller,
                              boost::asio::any_io_executor ex,
                              std::shared_ptr<SupervisorClock> clock = steady_supervisor_clock());

// One pass. Never fails: each failure is logged and counted in
// `unhealthy_count`, which sets the pause before the next pass.
boost::asio::awaitable<void> run_supervisor_pass(std::shared_ptr<ServiceController> controller);

}  // namespace qv::service
