#include "app/commands/families.h"

namespace qv::app {

void register_all_commands(CommandRegistry& r) {
  add_token_commands(r);
  add_file_access_commands(r);
  add_settings_commands(r);
  add_log_commands(r);
  add_snapshot_commands(r);
}

}  // namespace qv::app
