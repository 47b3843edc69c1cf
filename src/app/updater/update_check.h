// One update check, by the route the install kind takes: copies that
// install in place ask the release feed (a found release becomes the
// pending update), every other copy reads the manifest's version and
// compares it itself. A successful check is stored, refreshes the tray
// and reaches the window as "update-status-changed"; the background loop
// also raises the new-version notification once per version. Checks run
// one at a time under the runtime's check lock.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/base/result.h"
#include "app/updater/updater_runtime.h"

namespace qv {
struct LogStore;
}  // namespace qv

namespace qv::service {
class ServiceController;
}

namespace qv::app {
class DesktopHost;
}

namespace qv::app::updater {

inline constexpr int kNewVersionNotification = 2001;
inline constexpr std::chrono::seconds kCheckTimeout{20};

struct UpdaterEnv {
  std::shared_ptr<service::ServiceController> controller;
  DesktopHost* host = nullptr;
  std::shared_ptr<UpdaterRuntime> runtime;
};

// The install kind of this copy (the runtime's stand-in when set).
InstallKind install_kind_of(const UpdaterRuntime& rt, bool production);

// Blocking: the check itself, without the lock, the store or the event.
// Fails with the localized text for the window; log lines go to `log`.
Result<UpdateStatus> run_update_check(UpdaterRuntime& rt, LogStore* log, InstallKind kind);

boost::asio::awaitable<Result<UpdateStatus>> check_for_update(UpdaterEnv env, bool notify);

// The background loop: the first check after `first_check`, then after
// `after_success` or `after_failure`; ends once the program shuts down.
boost::asio::awaitable<void> run_update_loop(UpdaterEnv env);

// get_update_state's answer: {"result": status or null, "open_prompt"}.
std::string update_state_json(UpdaterRuntime& rt, bool consume_prompt);

// The tray's "New version v{}" while a newer release is known.
std::optional<std::string> tray_new_version(const UpdaterRuntime& rt);

}  // namespace qv::app::updater
