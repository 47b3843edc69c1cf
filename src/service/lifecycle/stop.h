// Ending everything that serves agents, in order: the search and index
// work, the command runtime's pending and running work, the published
// entry, and the API server, each step even when an earlier one failed.
#pragma once

#include <memory>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "service/state/service_controller.h"
#include "service/state/service_runtime.h"
#include "core/base/result.h"

namespace qv::access {
class AccessRuntime;
}  // namespace qv::access

namespace qv::service {

// The caller holds the service lock; `rt` is the record behind it. Takes
// the service to Paused (Degraded when the entry could not be withdrawn)
// with no server task and no cloudflared child. Fails with the teardown's
// own text; the status note then says "The file service stopped; tunnel
// cleanup failed: ...". Advances `generation`.
boost::asio::awaitable<Status> stop_file_service(std::shared_ptr<ServiceController> controller,
                                                 ServiceRuntime& rt);

// Sets the cancellation flag that running searches and index jobs watch,
// puts a fresh one in its place for later work, and cancels the queued and
// running index jobs; under the access state's write lock.
void shutdown_access_runtime(access::AccessRuntime& access);

}  // namespace qv::service
