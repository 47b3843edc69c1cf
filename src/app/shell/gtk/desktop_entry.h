// The XDG autostart entry's text (shell/autostart.h on Linux).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::app {

// The entry's text for `executable`.
std::string autostart_entry_text(const std::filesystem::path& executable);

// One argument of an Exec key, quoted by the desktop-entry rules.
std::string desktop_exec_quote(std::string_view argument);

}  // namespace qv::app
