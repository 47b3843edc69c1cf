// The record behind the service lock: what one start, stop, supervisor
// pass or switch reads and changes. Only the holder of the service lock
// touches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/stores/desktop_state.h"
#include "service/state/server_task.h"
#include "service/state/tunnel_records.h"
#include "platform/process.h"

namespace qv::service {

struct ServiceRuntime {
  // The service life cycle.
  std::uint16_t api_port = 0;       // the port the listener was bound to
  std::uint64_t generation = 0;     // +1 at every start and stop; stale results are dropped
  std::uint32_t unhealthy_count = 0;  // checks in a row not fully healthy; sets the pause
  // The running API server, and the channel that asks it to stop. Both
  // present exactly while a server started by this process has not been
  // stopped.
  std::shared_ptr<ServerTask> server_task;
  std::shared_ptr<ServerShutdown> server_shutdown;
  // The port every profile but production binds, kDevelopmentApiPort
  // (tests pick 0: any free one).
  std::uint16_t development_port = 18795;

  // The tunnel.
  std::filesystem::path data_dir;  // where the ownership record lives
  bool tunnels_live = false;       // false: simulated connection, no tool runs
  ProviderSettings active_provider;  // what the running tunnel was started with
  std::uint16_t served_port = 0;     // the local port the tunnel forwards to
  TunnelOwnership tunnel_ownership;
  std::optional<std::uint16_t> relocated_from;  // the configured HTTPS port given up
  bool tunnel_conflict = false;  // the last start was refused: a failed start is a Conflict
  // The running cloudflared. Dropping it kills its process group (its
  // kill-on-close job on Windows), so it never outlives the program.
  std::optional<platform::ChildProcess> tunnel_child;
  std::shared_ptr<CloudflaredMonitor> cloudflared_monitor = std::make_shared<CloudflaredMonitor>();
  std::optional<CloudflaredFailure> cloudflared_failure;
};

}  // namespace qv::service
