#include "platform/install_origin.h"

#include <fstream>
#include <string>
#include <system_error>

#include "platform/env.h"

namespace qv::platform {

namespace {

// dpkg keeps one list of installed paths per package; the executable
// belongs to a package when one of them names it.
bool listed_by_dpkg(const std::filesystem::path& exe) {
  std::error_code ec;
  const std::string wanted = exe.string();
  for (const auto& entry : std::filesystem::directory_iterator("/var/lib/dpkg/info", ec)) {
    if (entry.path().extension() != ".list") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line == wanted) return true;
  }
  return false;
}

}  // namespace

InstallOrigin detect_install_origin(const std::optional<std::filesystem::path>& exe) {
  auto path = exe ? exe : executable_path();
  if (!path || !path->has_parent_path()) return InstallOrigin::other;
  // Packages install below /usr or /opt only; anything else is not theirs.
  const std::string text = path->string();
  if (!text.starts_with("/usr/") && !text.starts_with("/opt/")) return InstallOrigin::other;
  return listed_by_dpkg(*path) ? InstallOrigin::system_package : InstallOrigin::other;
}

}  // namespace qv::platform
