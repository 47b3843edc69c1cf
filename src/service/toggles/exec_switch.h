// The desktop's operations on command execution: the exec switch, the
// sandbox check (really running a command through the containment) and
// aborting running jobs. The command layer calls these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/base/result.h"
#include "platform/sandbox.h"

namespace qv::stores {
struct LogStore;
}  // namespace qv::stores

namespace qv::exec {
class ExecRuntime;
}  // namespace qv::exec

namespace qv::service {

class ServiceController;

// Runs the probe jobs of the containment (platform::probe_sandbox) in a
// scratch folder below `scratch_base` and answers the back end commands
// can run in, `unsupported` when it did not contain them; a failure is
// written to `log` (when given) with what happened.
platform::SandboxBackend check_sandbox_available(const std::filesystem::path& scratch_base, stores::LogStore* log);
// Removes the probe folders (with their hidden file) of checks that the
// end of an earlier run cut short; this run's own stay. The start-up
// check runs it first.
void remove_probes_of_earlier_runs(const std::filesystem::path& scratch_base);
// The page-test build only, before the service loads: a check whose
// commands ran but whose containment did not hold (under Wine, which
// enforces none of it) lets commands run all the same, with a warning in
// the log, so that the command road can be driven there. The shipped
// program never calls it.
void accept_unproved_containment();
// The start-up check, deferred in the exec runtime (its readers wait for
// its answer); it runs in the first reader or in the runtime's
// start_deferred_sandbox_check.
void defer_startup_sandbox_check(exec::ExecRuntime& exec, std::shared_ptr<stores::LogStore> log);

// Saves `exec_enabled`, applies it and writes the log line. Switching on
// runs the sandbox check first; switching off ends all pending and running
// work ("command execution disabled").
boost::asio::awaitable<Status> set_exec_enabled(std::shared_ptr<ServiceController> controller, bool enabled);

// Runs the sandbox check again; answers whether the sandbox is usable.
boost::asio::awaitable<bool> recheck_sandbox(std::shared_ptr<ServiceController> controller);

// The desktop's abort of one running job / of every running job of a token,
// with the log line and a refresh of the window and tray.
bool abort_exec_job_for_user(ServiceController& controller, std::string_view job_id);
std::uint64_t abort_running_exec_jobs_for_user(ServiceController& controller, std::string_view token_id);

}  // namespace qv::service
