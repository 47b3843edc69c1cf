// Start at log-in on Linux: an XDG autostart entry
// (<config folder>/autostart/<identifier>.desktop) that launches the
// program with the single argument "--autostart".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace qv::app {

class XdgAutostart {
 public:
  XdgAutostart(std::filesystem::path entry, std::filesystem::path executable)
      : entry_(std::move(entry)), executable_(std::move(executable)) {}
  // The entry of `identifier` in the user's config folder; fails when the
  // system tells no config folder.
  static Result<XdgAutostart> for_identifier(std::string_view identifier, std::filesystem::path executable);

  Status enable() const;   // writes the entry atomically
  Status disable() const;  // removes it; a missing entry is no error
  // Whether our entry is there and not switched off by the desktop.
  Result<bool> is_enabled() const;

  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// The entry's text for `executable`.
std::string autostart_entry_text(const std::filesystem::path& executable);

// One argument of an Exec key, quoted by the desktop-entry rules.
std::string desktop_exec_quote(std::string_view argument);

}  // namespace qv::app
