#include "platform/install_origin.h"

#include <system_error>

#include "platform/env.h"

namespace qv::platform {

InstallOrigin detect_install_origin(const std::optional<std::filesystem::path>& exe) {
  auto path = exe ? exe : executable_path();
  if (!path || !path->has_parent_path()) return InstallOrigin::other;
  // The installer leaves its uninstaller beside the program; a folder of
  // that name does not count, a link counts by what it points at.
  std::error_code ec;
  return std::filesystem::is_regular_file(path->parent_path() / "uninstall.exe", ec) ? InstallOrigin::installer
                                                                                      : InstallOrigin::other;
}

}  // namespace qv::platform
