// Finding the installed tunnel tools. Every call looks again (no cache),
// so a tool installed while the program runs is found at the next attempt;
// the locator only tests paths and never starts anything.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::service::tunnel {

enum class TunnelTool { tailscale, cloudflared };

// "tailscale.exe" / "cloudflared.exe" on Windows, "tailscale" /
// "cloudflared" elsewhere.
std::string_view tool_file_name(TunnelTool tool);

// The first candidate for `file_name` that is an executable file, or none.
// Linux: the ":"-separated PATH entries (empty and relative ones skipped),
// then /usr/bin, /usr/sbin, /usr/local/bin, /snap/bin and ~/.local/bin.
// Windows: the PATH entries, then the install places of the two tools.
std::optional<std::filesystem::path> locate_tool_executable(std::string_view file_name);
std::optional<std::filesystem::path> locate_tool_executable(TunnelTool tool);

// The search orders themselves, as pure functions of what the system said.

// Linux: PATH candidates first, then the usual install folders.
std::vector<std::string> posix_tool_candidates(
    std::string_view file_name, const std::optional<std::string>& path_env,
    const std::optional<std::filesystem::path>& home);

// Windows PATH: entries separated by ";", double quotes removed (and
// protecting a ";" inside them), each joined with the file name.
std::vector<std::string> windows_path_candidates(std::string_view file_name,
                                                 std::string_view path_env);

struct WindowsToolPlaces {
  std::optional<std::string> program_files;      // %ProgramFiles%
  std::optional<std::string> program_files_x86;  // %ProgramFiles(x86)%
  std::optional<std::string> local_app_data;     // FOLDERID_LocalAppData
  // Entry names of a folder in listing order; empty when it cannot be read.
  std::function<std::vector<std::string>(const std::string&)> list_dir;
};

// The fixed install places tried after PATH, in order: Program Files
// Tailscale, the per-user WinGet links, %ProgramFiles% Tailscale,
// cloudflared and WinGet links, the Cloudflare.cloudflared_* packages (per
// machine, then per user), %ProgramFiles(x86)% Tailscale. Tool-specific rows
// apply only to their exact lower-case file name.
std::vector<std::string> windows_install_candidates(std::string_view file_name,
                                                    const WindowsToolPlaces& places);

}  // namespace qv::service::tunnel
