// One function per command family; each registers the commands its file
// builds. register_all_commands (families.cc) calls them all.
#pragma once

#include "app/commands/registry.h"

namespace qv::app {

void add_snapshot_commands(CommandRegistry& r);  // snapshot.cc
void add_service_switch_commands(CommandRegistry& r);  // service_switches.cc

}  // namespace qv::app
