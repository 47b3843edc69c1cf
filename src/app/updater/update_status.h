// How this copy was installed, and the answer of one update check as the
// window, the tray and the snapshot see it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::app::updater {

// Text names in this order: nsis, appimage, portable, linux, development,
// unsupported. Only nsis and appimage install updates in place.
enum class InstallKind { nsis, appimage, portable, linux, development, unsupported };

std::string_view install_kind_name(InstallKind k);
bool installs_in_app(InstallKind k);

// Outside production: development. Otherwise by what the system says of
// the executable: our installer's copy (Windows) is nsis, a Debian
// package's (Linux) is linux, anything else portable.
InstallKind detect_install_kind(bool production);

struct UpdateStatus {
  bool configured = true;  // a signing key is built in
  bool available = false;
  std::string current_version;
  std::optional<std::string> version, notes, date;
  bool can_install_in_app = false;
  InstallKind install_kind = InstallKind::portable;
  std::string releases_url;
  std::optional<std::string> message;  // "You are on the latest version" when nothing is newer
};

// Every key, in field order; absent values as null.
std::string serialize_update_status(const UpdateStatus& s);

}  // namespace qv::app::updater
