// Entry of the page-test build of the desktop program (CMake option
// QV_TEST_BRIDGE): the page tests drive the production profile through the
// loopback page bridge and point the public connection test at a CA of
// their own (app/startup.h); on Windows they also read the tray back
// (app/shell/win32/tray_shown.h). Never installed or shipped.
#include "app/startup.h"

#if defined(_WIN32)
#include "app/desktop_app.h"
#include "app/shell/win32/tray_shown.h"

int main(int argc, char** argv) {
  return qv::app::run(argc, argv, qv::app::Build::page_test, [](qv::app::DesktopApp& app) {
    qv::app::add_tray_shown_command(app.commands(), app.tray());
  });
}
#else
int main(int argc, char** argv) { return qv::app::run(argc, argv, qv::app::Build::page_test); }
#endif
