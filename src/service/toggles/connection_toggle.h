// Starting and pausing the connection on the user's request. The wish is
// kept in `desired_enabled` of the desktop record (true on start, false on
// pause) and survives restarts; the supervisor then keeps the service in
// that state.
#pragma once

#include <memory>
#include <string>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "service/state/service_controller.h"
#include "core/base/result.h"

namespace qv::service {

// Under the service lock. Both directions reset `unhealthy_count`, so the
// supervisor's next pause is the shortest.
// Start: refused while an update installs or the program shuts down ("The
// connection is temporarily unavailable") or with the start-up block
// reason; otherwise the wish is saved first (a failed save changes
// nothing) and the built-in API started (its failure text; the wish stays
// on, so the supervisor keeps trying).
// Pause: the wish is set in memory, saved, and the file service stopped in
// any case; a failed save is reported before a failed stop.
// Answers the status in force afterwards.
boost::asio::awaitable<Result<ServiceStatus>> service_toggle_connection(std::shared_ptr<ServiceController> controller,
                                                                        bool enable);

// The window command: the status as compact JSON text, or the failure.
boost::asio::awaitable<Result<std::string>> toggle_connection(std::shared_ptr<ServiceController> controller,
                                                              bool enable);

}  // namespace qv::service
