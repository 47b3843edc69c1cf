// get_snapshot: the snapshot with the window's own keys.
#include "app/commands/families.h"
#include "app/snapshot/desktop_snapshot.h"
#include "service/state/service_controller.h"

namespace qv::app {

void add_snapshot_commands(CommandRegistry& r) {
  r.sync("get_snapshot", [env = r.env()](const CommandArgs& args) -> Result<nlohmann::json> {
    QV_ARG(refresh, args.optional<bool>("refreshDependencies"));
    (void)refresh;
    return snapshot_value_tree(service_status_snapshot(*env.controller));
  });
}

}  // namespace qv::app
