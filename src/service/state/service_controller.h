// The one shared object through which every command, request handler and
// background task reaches the live state of the file service. Built once,
// at the end of the start-up load, and kept until the process ends.
//
// Lock order (a task takes them in this order and never the reverse):
//   1. `access_lock`: serializes the commands that change agent tokens or
//      file access (token creation, update, rotation, revocation,
//      save_file_access, the legacy API switch, the public connection test);
//   2. the service lock (`service`): held across a supervisor pass, a
//      connection toggle, the shutdown, the update install, the preference
//      and switch commands and a configuration activation;
//   3. the `desktop_state` lock or the ApiState locks;
//   4. the UI language.
// Inside the access runtime its own order applies (access_runtime.h).
// The ApiState's configuration and legacy-token locks are held only for a
// copy or a swap, never across file or network work.
//
// Members that other parts of the service add (the switch state of
// connection requests, for one) join the list below; the loader fills
// them before it shares the controller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/api/api_state.h"
#include "core/stores/data_dir.h"
#include "core/stores/desktop_state.h"
#include "core/base/async_lock.h"
#include "service/state/service_runtime.h"
#include "service/state/service_status.h"
#include "core/base/guarded.h"
#include "core/base/time.h"
#include "core/base/watch.h"

namespace qv::stores {
struct LogStore;
}  // namespace qv::stores

namespace qv::access {
class AccessRuntime;
}  // namespace qv::access

namespace qv::exec {
class ExecRuntime;
}  // namespace qv::exec

namespace qv::console {
struct RemoteApprovalRuntime;
struct Context;
}

namespace qv::service::provider_switch {
class SwitchRegistry;
}

namespace qv::service {

// The tool availability of the connection page, kept for 60 seconds.
struct DependencyCache {
  std::optional<nlohmann::ordered_json> value;
  std::optional<SystemTime> built_at;
};

struct PreflightCache {
  std::optional<nlohmann::ordered_json> answer;
  std::chrono::steady_clock::time_point stored_at;
};

// The first status of a start: "Connection paused", not probed yet, the
// connection wish of the desktop record, the API port.
ServiceStatus initial_service_status(const stores::DesktopState& desktop, std::uint16_t api_port);

// The process id in decimal, "-", the current time in milliseconds since
// 1970 in decimal.
std::string make_instance_id();

class ServiceController {
 public:
  // Sets `home`, `instance_id`, the desktop record, the port and the
  // first status; the loader assigns the rest before sharing it.
  ServiceController(stores::RunProfile home, stores::DesktopState desktop, std::uint16_t api_port);
  // Ends the exec runtime's deferred sandbox check.
  ~ServiceController();
  ServiceController(const ServiceController&) = delete;
  ServiceController& operator=(const ServiceController&) = delete;

  const stores::RunProfile home;
  const std::string instance_id;

  std::shared_ptr<api::ApiState> api_state;
  std::shared_ptr<stores::LogStore> runtime_log;
  std::shared_ptr<access::AccessRuntime> access;
  std::shared_ptr<exec::ExecRuntime> exec;
  std::shared_ptr<console::RemoteApprovalRuntime> approval;

  // The connection state shown everywhere; marking it changed makes the
  // window and the tray rebuild what they show.
  Watch<ServiceStatus> status_channel;

  Guarded<stores::DesktopState> desktop_state;

  AsyncMutex access_lock;
  AsyncGuarded<ServiceRuntime> service;

  std::atomic<std::uint16_t> port;  // the API port in force

  Guarded<std::optional<std::string>> setup_message;
  bool fresh_install = false;  // neither config.json nor token nor desktop-state.json existed
  bool legacy_ready = false;   // config.json and token both loaded
  bool config_loaded = false;  // config.json loaded

  // Why the service must not start, when the start-up checks found a
  // reason; cleared by a file-access save and by switching the legacy
  // surface on. While set, the supervisor stays idle and a start fails
  // with it.
  Guarded<std::optional<std::string>> start_block_reason;
  // The legacy /api token is installed in the API state.
  std::atomic<bool> legacy_credential_installed{false};
  // config.json was loaded at start-up or activated since.
  std::atomic<bool> file_config_active{false};
  // Set by the first exit request, never cleared: the supervisor ends and
  // no start is accepted any more.
  std::atomic<bool> shutting_down{false};
  // An update is being installed; written under the service lock.
  std::atomic<bool> update_in_progress{false};

  // Set when a snapshot scheduled the search back-end refresh for the
  // Everything service's current stopped-to-running change.
  std::atomic<bool> everything_refresh_pending{false};

  MutexGuarded<DependencyCache> dependency_cache;

  // The agents' connection switch requests (built by the start-up load).
  std::shared_ptr<provider_switch::SwitchRegistry> switches;
  // The approval console's view of this service (built by the start-up
  // load); every start builds the console router from it.
  std::shared_ptr<const console::Context> console;
  // The last Tailscale preflight answer, reused for 30 s when ready and
  // 10 s otherwise; emptied with the tool report.
  MutexGuarded<PreflightCache> preflight_cache;
  // When an agent's success was last published to the status.
  MutexGuarded<std::optional<std::chrono::steady_clock::time_point>> last_verified_publish;
};

}  // namespace qv::service
