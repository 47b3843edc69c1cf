// Starting and pausing the connection from the window.
#include "app/commands/families.h"
#include "service/state/service_controller.h"
#include "service/toggles/connection_toggle.h"

namespace qv::app {

namespace {

boost::asio::awaitable<Result<CommandValue>> toggle(std::shared_ptr<service::ServiceController> c, CommandArgs args) {
  QV_CO_ARG(enable, args.required<bool>("enable"));
  auto status = co_await service::service_toggle_connection(std::move(c), enable);
  if (!status) co_return fail(std::move(status.error()));
  co_return service::service_status_json(*status);
}

}  // namespace

void add_connection_commands(CommandRegistry& r) {
  const CommandEnv env = r.env();
  r.async("toggle_connection", [env](CommandArgs args) { return toggle(env.controller, std::move(args)); });
}

}  // namespace qv::app
