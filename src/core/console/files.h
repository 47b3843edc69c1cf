// The console's page, script, style sheet and icon, served from memory
// under "/approval". The program installs its embedded table once at
// start-up (built from console/ at the repository root); a program
// without one answers the four file routes with the not-found answer.
#pragma once

#include <span>
#include <string_view>

#include "core/console/surface.h"

namespace qv::console {

struct ConsoleFile {
  std::string_view name;   // "index.html", "app.js", "app.css", "icon.png"
  std::string_view bytes;  // exactly as served
};

inline constexpr std::string_view kConsolePagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// Filled once; later calls are ignored. The table must outlive the process.
void install_console_files(std::span<const ConsoleFile> files);

enum class ConsoleFileKind : std::uint8_t { page, styles, script, icon };

// The guard, then the file with its content type and the five headers;
// the page adds the content security policy.
http::Response serve_console_file(const Context& ctx, const http::RequestHead& head, ConsoleFileKind kind);

}  // namespace qv::console
