// One function per command family; each registers the commands its file
// builds. register_all_commands (families.cc) calls them all.
#pragma once

#include "app/commands/registry.h"

namespace qv::app {

void add_snapshot_commands(CommandRegistry& r);  // snapshot.cc

void add_token_commands(CommandRegistry& r);        // tokens.cc
void add_file_access_commands(CommandRegistry& r);  // file_access.cc
void add_settings_commands(CommandRegistry& r);     // settings.cc
void add_log_commands(CommandRegistry& r);          // logs.cc

}  // namespace qv::app
