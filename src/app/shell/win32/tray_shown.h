// The page-test build's look at the Win32 tray (linked into
// quorvane-test-bridge only, never shipped): the command "test_tray_shown"
// answers the tooltip as the notification area took it and the menu a
// right click shows, read back from the menu itself.
#pragma once

namespace qv::app {

class DesktopApp;

void add_tray_shown_command(DesktopApp& app);

}  // namespace qv::app
