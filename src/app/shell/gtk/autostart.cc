/*
 * Keeps the program's start-at-login setting as a .desktop file in the "autostart" folder under
 * the user's configuration folder. Autostart::for_identifier fixes the file's path, and the other
 * methods work on that path. No state is cached: the file itself is the setting, so a change made
 * by the desktop's own settings shows at the next is_enabled.
 */
#include "app/shell/autostart.h"

#include "app/shell/gtk/desktop_entry.h"

#include "core/stores/atomic_write.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace qv::app {

namespace fs = std::filesystem;

std::string desktop_exec_quote(std::string_view argument) {
  // Inside the double quotes of an Exec argument, " ` $ \ take a
  // backslash; the key's value is a string, whose own escape doubles every
  // backslash; and "%" is a field code unless doubled.
  std::string quoted = "\"";
  for (char c : argument) {
    // With the character appended below, "$" becomes two backslashes and "$"; reading the string
    // value leaves one backslash, and reading the quoted argument leaves a plain "$".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') quoted += '%';
    if (c == '\n') {
      // A raw line break would end the Exec line and start a new key.
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

// --autostart stands outside the quotes, so it reaches the program as a separate argument.
std::string autostart_entry_text(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Quorvane\n"
         "Comment=Connects Velk to this computer under your control\n"
         "Exec=" +
         desktop_exec_quote(executable.string()) +
         " --autostart\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<Autostart> Autostart::for_identifier(std::string_view identifier, fs::path executable) {
  auto config = platform::known_folder(platform::KnownFolder::app_data_roaming);
  if (!config) return fail("the user's configuration folder is unknown");
  return Autostart((*config / "autostart" / (std::string(identifier) + ".desktop")).string(), std::move(executable));
}

// Overwrites an existing entry, so one that desktop settings switched off is on again.
Status Autostart::enable() const {
  const fs::path entry(location_);
  if (auto r = platform::create_directories(entry.parent_path()); !r) return fail(r.error().message());
  if (auto r = stores::write_file_atomic(entry, autostart_entry_text(executable_)); !r) return fail(r.error().message());
  return {};
}

Status Autostart::disable() const {
  auto r = platform::remove_file(fs::path(location_));
  // An entry already gone counts as disabled.
  if (!r && !platform::is_not_found(r.error())) return fail(r.error().message());
  return {};
}

Result<bool> Autostart::is_enabled() const {
  auto text = platform::read_file(fs::path(location_), 1 << 16);
  if (!text) {
    if (platform::is_not_found(text.error())) return false;
    return fail(text.error().message());
  }
  // Desktop settings switch an entry off without removing it.
  for (std::string_view off : {"\nHidden=true", "\nX-GNOME-Autostart-enabled=false"})
    if (text->find(off) != std::string::npos) return false;
  return true;
}

}  // namespace qv::app
