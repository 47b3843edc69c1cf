// Command execution from the window: the exec switch, the sandbox check and
// the aborts of running commands.
#include "app/commands/families.h"
#include "service/toggles/exec_switch.h"
#include "service/state/service_controller.h"

namespace qv::app {

namespace asio = boost::asio;

namespace {

// The bodies are free coroutines that own their arguments: nothing of a
// command's closure is read after its first suspension.
asio::awaitable<Result<CommandValue>> set_exec_enabled_body(std::shared_ptr<service::ServiceController> c, CommandArgs args) {
  QV_CO_ARG(enabled, args.required<bool>("enabled"));
  Status done = co_await service::set_exec_enabled(std::move(c), enabled);
  if (!done) co_return fail(std::move(done.error()));
  co_return CommandValue(nullptr);
}

asio::awaitable<Result<CommandValue>> recheck_sandbox_body(std::shared_ptr<service::ServiceController> c) {
  const bool usable = co_await service::recheck_sandbox(std::move(c));
  co_return CommandValue(usable);
}

asio::awaitable<Result<CommandValue>> abort_job_body(std::shared_ptr<service::ServiceController> c, CommandArgs args) {
  QV_CO_ARG(job_id, args.required<std::string>("jobId"));
  co_return CommandValue(service::abort_exec_job_for_user(*c, job_id));
}

asio::awaitable<Result<CommandValue>> abort_token_jobs_body(std::shared_ptr<service::ServiceController> c, CommandArgs args) {
  QV_CO_ARG(token_id, args.required<std::string>("tokenId"));
  co_return CommandValue(service::abort_running_exec_jobs_for_user(*c, token_id));
}

}  // namespace

void add_exec_commands(CommandRegistry& r) {
  auto env = r.env();
  r.async("set_exec_enabled", [env](CommandArgs args) { return set_exec_enabled_body(env.controller, std::move(args)); });
  r.async("recheck_sandbox", [env](CommandArgs) { return recheck_sandbox_body(env.controller); });
  r.async("abort_exec_job", [env](CommandArgs args) { return abort_job_body(env.controller, std::move(args)); });
  r.async("abort_running_exec_jobs",
          [env](CommandArgs args) { return abort_token_jobs_body(env.controller, std::move(args)); });
}

}  // namespace qv::app
