// How the running copy of the program came onto the machine, as far as
// the system tells: put there by our installer (Windows: a regular file
// `uninstall.exe`, links followed, beside the executable), by the system's
// package manager (Linux: the executable is a file of an installed Debian
// package), or by anything else (unpacked, built, copied).
#pragma once

#include <filesystem>
#include <optional>

namespace qv::platform {

enum class InstallOrigin { installer, system_package, other };

// For the executable at `exe`; none: the running executable.
InstallOrigin detect_install_origin(const std::optional<std::filesystem::path>& exe = std::nullopt);

}  // namespace qv::platform
