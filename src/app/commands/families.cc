#include "app/commands/families.h"

namespace qv::app {

void register_all_commands(CommandRegistry& r) {
  add_snapshot_commands(r);
}

}  // namespace qv::app
