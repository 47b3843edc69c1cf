// Bringing the local service up (or confirming it is up) and publishing
// it: bind the listener on 127.0.0.1, start the API server task, check
// the server with an authenticated request of our own, run the tunnel
// health check and hand its result to the tunnel start.
//
// Every caller holds the service lock for the whole call; `rt` is the
// record behind it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "service/state/service_controller.h"
#include "service/state/service_runtime.h"
#include "core/base/result.h"
#include "service/tunnel/tunnel_env.h"

namespace qv::service {

inline constexpr int kListenBacklog = 128;
inline constexpr std::chrono::milliseconds kServerStopGrace{2'000};

// Idempotent: with a server running it only re-probes it and re-publishes
// the tunnel. A server task that ended on its own is reaped (logged) and
// a new listener bound; so is a running one whose port refuses the probe's
// connection. Advances `generation` first. Fails, with a localized text,
// when no surface is usable (no agent token and no installed legacy
// surface; nothing published), when the port is taken (health Conflict)
// or cannot be bound (Down), when the probe fails (a listener bound by
// this call is stopped again, Down; one that was running is kept,
// note_listener_kept), or as the tunnel start fails.
boost::asio::awaitable<Status> start_builtin_api(std::shared_ptr<ServiceController> controller,
                                                 ServiceRuntime& rt, bool keep_https_port);

// A running listener failed its health check without refusing the
// connection (slow, or a wrong answer): it stays open. Publishes health
// Degraded with the tunnel's part of the status as it was, and writes the
// note, which says when the check runs again (the supervisor's pause after
// `failures` unhealthy checks in a row, and the local time), to the
// runtime log; returns the note.
std::string note_listener_kept(ServiceController& c, ServiceRuntime& rt, std::string_view diagnostic,
                               std::uint32_t failures);

// Asks the server task to stop, waits up to 2 s for it and forgets it;
// its outcome is dropped. A server that runs over is left to finish its
// last requests on its own (its listener is already closed).
boost::asio::awaitable<void> wait_server_task(ServiceRuntime& rt);

// server_task is present and has not ended.
bool server_running(const ServiceRuntime& rt);

}  // namespace qv::service
