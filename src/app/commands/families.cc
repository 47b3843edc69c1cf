#include "app/commands/families.h"

namespace qv::app {

void register_all_commands(CommandRegistry& r) {
  add_snapshot_commands(r);
  add_service_switch_commands(r);
}

}  // namespace qv::app
