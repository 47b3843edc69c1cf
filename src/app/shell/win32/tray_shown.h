// The page-test build's look at the Win32 tray (linked into
// quorvane-test-bridge only, never shipped): the command "test_tray_shown"
// answers the tooltip as the notification area took it and the menu a
// right click shows, read back from the menu itself.
#pragma once

#include "app/base/command_dispatcher.h"
#include "app/shell/tray_icon.h"

namespace qv::app {

// Registers the command on `commands`; `tray` outlives it.
void add_tray_shown_command(CommandDispatcher& commands, TrayIcon& tray);

}  // namespace qv::app
