#include "app/commands/families.h"

namespace qv::app {

void register_all_commands(CommandRegistry& r) {
  add_token_commands(r);
  add_file_access_commands(r);
  add_settings_commands(r);
  add_log_commands(r);
  add_snapshot_commands(r);
  add_status_commands(r);
  add_search_commands(r);
  add_connection_commands(r);
  add_device_commands(r);
  add_opening_commands(r);
  add_service_switch_commands(r);
  add_switching_commands(r);
  add_exec_commands(r);
  add_exec_approval_commands(r);
  add_remote_approval_commands(r);
  add_update_commands(r);
}

}  // namespace qv::app
