// The approval console's page, script, style sheet and icon, carried inside
// the program exactly as served. The table is generated at build time from
// console/ (src/tools/embed_page.cc) and installed into the console's
// file routes at start-up.
#pragma once

#include <cstddef>

#include "core/console/files.h"

namespace qv::app {

namespace generated {
extern const console::ConsoleFile kConsoleFiles[];
extern const std::size_t kConsoleFileCount;
}  // namespace generated

// Hands the table to the console (once, before the service starts).
inline void install_embedded_console_files() {
  console::install_console_files({generated::kConsoleFiles, generated::kConsoleFileCount});
}

}  // namespace qv::app
