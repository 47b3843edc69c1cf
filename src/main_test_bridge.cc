// Entry of the page-test build of the desktop program (CMake option
// QV_TEST_BRIDGE): the page tests drive the production profile through the
// loopback page bridge and point the public connection test at a CA of
// their own (app/startup.h). Never installed or shipped.
#include "app/startup.h"

int main(int argc, char** argv) { return qv::app::run(argc, argv, qv::app::Build::page_test); }
