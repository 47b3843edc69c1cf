// Command execution from the window: the exec switch, the sandbox check and
// the aborts of running commands.
#include "app/commands/families.h"
#include "service/operations/exec_switch.h"
#include "service/state/service_controller.h"

namespace qv::app {

namespace asio = boost::asio;

void add_exec_commands(CommandRegistry& r) {
  r.async("set_exec_enabled", [env = r.env()](CommandArgs args) -> asio::awaitable<Result<nlohmann::json>> {
    QV_CO_ARG(enabled, args.required<bool>("enabled"));
    Status done = co_await service::set_exec_enabled(env.controller, enabled);
    if (!done) co_return fail(std::move(done.error()));
    co_return nlohmann::json(nullptr);
  });
  r.async("recheck_sandbox", [env = r.env()](CommandArgs) -> asio::awaitable<Result<nlohmann::json>> {
    const bool usable = co_await service::recheck_sandbox(env.controller);
    co_return nlohmann::json(usable);
  });
  r.async("abort_exec_job", [env = r.env()](CommandArgs args) -> asio::awaitable<Result<nlohmann::json>> {
    QV_CO_ARG(job_id, args.required<std::string>("jobId"));
    co_return nlohmann::json(service::abort_exec_job_for_user(*env.controller, job_id));
  });
  r.async("abort_running_exec_jobs", [env = r.env()](CommandArgs args) -> asio::awaitable<Result<nlohmann::json>> {
    QV_CO_ARG(token_id, args.required<std::string>("tokenId"));
    co_return nlohmann::json(service::abort_running_exec_jobs_for_user(*env.controller, token_id));
  });
}

}  // namespace qv::app
