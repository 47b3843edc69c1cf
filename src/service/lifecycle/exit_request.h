// The exit path's first step: which exit request is held back while the
// service stops in order, and which passes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

namespace qv::service {

// The code the desktop shell uses when it restarts the application; such
// a request is never held back.
inline constexpr std::int32_t kRestartExitCode = 2147483647;
// The whole orderly stop at exit is bounded by this.
inline constexpr std::chrono::seconds kShutdownDeadline{20};

struct ExitDecision {
  bool hold = false;            // answer the request with "prevent exit"
  bool start_shutdown = false;  // spawn the shutdown task
};

// Swaps `shutting_down` to true. The first request starts the shutdown
// task and is held back unless it is a restart; every later one passes.
ExitDecision on_exit_request(std::atomic<bool>& shutting_down, std::int32_t code);

// Runs `work` and completes when it has finished or `deadline` has
// passed, whichever comes first; true when it finished. Work that runs
// over is left to end on its own (the process is about to exit).
boost::asio::awaitable<bool> run_with_deadline(boost::asio::awaitable<void> work,
                                               std::chrono::milliseconds deadline);

}  // namespace qv::service
