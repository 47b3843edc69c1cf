// One function per command family; each registers the commands its file
// builds. register_all_commands (families.cc) calls them all.
#pragma once

#include <string>

#include "app/commands/registry.h"

namespace qv::service {
class ServiceController;
}

namespace qv::app {

// How this copy was installed, as far as a Linux copy can tell
// (snapshot.cc; the export's environment record says the same).
std::string install_kind(const service::ServiceController& c);

void add_snapshot_commands(CommandRegistry& r);    // snapshot.cc
void add_status_commands(CommandRegistry& r);      // status.cc
void add_search_commands(CommandRegistry& r);      // search.cc
void add_connection_commands(CommandRegistry& r);  // connection.cc
void add_device_commands(CommandRegistry& r);      // device.cc
void add_opening_commands(CommandRegistry& r);     // opening.cc
void add_service_switch_commands(CommandRegistry& r);  // service_switches.cc
void add_switching_commands(CommandRegistry& r);  // switching.cc
void add_exec_commands(CommandRegistry& r);        // exec.cc
void add_exec_approval_commands(CommandRegistry& r);  // exec_approvals.cc

void add_token_commands(CommandRegistry& r);        // tokens.cc
void add_file_access_commands(CommandRegistry& r);  // file_access.cc
void add_settings_commands(CommandRegistry& r);     // settings.cc
void add_log_commands(CommandRegistry& r);          // logs.cc
void add_remote_approval_commands(CommandRegistry& r);  // remote_approval.cc
void add_update_commands(CommandRegistry& r);           // updates.cc

}  // namespace qv::app
