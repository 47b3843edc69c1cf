/*
 * Works out how this copy was installed and turns a check's result into JSON. The detected kind
 * decides through installs_in_app whether an update may be installed in place, and its text name
 * goes into the serialized status.
 */
#include "app/updater/update_status.h"

#include <nlohmann/json.hpp>

#include "platform/install_origin.h"

namespace qv::app::updater {

std::string_view install_kind_name(InstallKind k) {
  switch (k) {
    case InstallKind::nsis: return "nsis";
    case InstallKind::appimage: return "appimage";
    case InstallKind::portable: return "portable";
    case InstallKind::linux: return "linux";
    case InstallKind::development: return "development";
    case InstallKind::unsupported: return "unsupported";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about a newly added kind.
  return "unsupported";
}

bool installs_in_app(InstallKind k) { return k == InstallKind::nsis || k == InstallKind::appimage; }

InstallKind detect_install_kind(bool production) {
  if (!production) return InstallKind::development;
  // The executable does not move while the program runs.
  static const platform::InstallOrigin origin = platform::detect_install_origin();
  switch (origin) {
    case platform::InstallOrigin::installer: return InstallKind::nsis;
    case platform::InstallOrigin::system_package: return InstallKind::linux;
    case platform::InstallOrigin::other: break;
  }
  // Detection never yields appimage or unsupported.
  return InstallKind::portable;
}

std::string serialize_update_status(const UpdateStatus& s) {
  auto opt = [](const std::optional<std::string>& v) -> nlohmann::ordered_json {
    if (v) return *v;
    return nullptr;
  };
  nlohmann::ordered_json o;
  o["configured"] = s.configured;
  o["available"] = s.available;
  o["current_version"] = s.current_version;
  o["version"] = opt(s.version);
  o["notes"] = opt(s.notes);
  o["date"] = opt(s.date);
  o["can_install_in_app"] = s.can_install_in_app;
  o["install_kind"] = install_kind_name(s.install_kind);
  o["releases_url"] = s.releases_url;
  o["message"] = opt(s.message);
  // Invalid UTF-8, for example in release notes, is replaced instead of making dump throw.
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qv::app::updater
