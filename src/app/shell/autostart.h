// Start at log-in: the per-user registration that launches the program
// with the single argument "--autostart".
// - gtk/: an XDG autostart entry (<config folder>/autostart/<identifier>.desktop).
// - win32/: the value <identifier> under
//   HKCU\Software\Microsoft\Windows\CurrentVersion\Run, the program's
//   quoted path followed by --autostart.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace qv::app {

class Autostart {
 public:
  // The registration of `identifier` for `executable`; fails when the
  // system tells no place for it.
  static Result<Autostart> for_identifier(std::string_view identifier, std::filesystem::path executable);

  Status enable() const;   // writes the registration (the entry atomically)
  Status disable() const;  // removes it; a missing one is no error
  // Whether ours is there and not switched off by the desktop.
  Result<bool> is_enabled() const;

  // The entry file's path, or the Run value's name.
  const std::string& location() const { return location_; }

 private:
  Autostart(std::string location, std::filesystem::path executable)
      : location_(std::move(location)), executable_(std::move(executable)) {}
  std::string location_;
  std::filesystem::path executable_;
};

}  // namespace qv::app
