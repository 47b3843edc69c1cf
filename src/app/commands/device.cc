// The device-name rename confirmation.
#include "app/commands/families.h"
#include "service/state/device_name_confirm.h"
#include "service/state/service_controller.h"

namespace qv::app {

void add_device_commands(CommandRegistry& r) {
  const CommandEnv env = r.env();
  r.sync("confirm_device_name", [env](const CommandArgs& args) -> Result<CommandValue> {
    QV_ARG(id, args.required<std::string>("id"));
    if (auto st = service::confirm_device_name_command(*env.controller, id); !st) return fail(st.error());
    return nullptr;
  });
}

}  // namespace qv::app
