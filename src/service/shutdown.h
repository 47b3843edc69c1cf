// The orderly stop at exit. The first exit request is held back (see
// exit_request.h) and starts this task: within 20 s it stops the file
// service and saves the agent-token store, then lets the program exit
// with code 0.
#pragma once

#include <functional>
#include <memory>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "service/state/service_controller.h"

namespace qv::service {

// What the task needs of the desktop shell.
struct ExitHooks {
  // Posts an exit request with this code to the event loop; false when
  // the loop can no longer be reached.
  std::function<bool(int)> post_exit;
  // The shell's clean-up of the application, then the end of the process
  // with the given code (when the loop is gone).
  std::function<void(int)> cleanup_and_exit;
};

// Under the 20 s deadline: takes the service lock, stops the file service
// (a failure is dropped: the final status already shows it), releases the
// lock and saves the token store on the blocking pool (a failure is not
// reported). What runs over the deadline is abandoned. Then exit code 0.
boost::asio::awaitable<void> run_shutdown_task(std::shared_ptr<ServiceController> controller, ExitHooks hooks);

}  // namespace qv::service
