// Entry of the desktop program.
#include "lib/startup.h"

int main(int argc, char** argv) { return qv::app::run(argc, argv); }
