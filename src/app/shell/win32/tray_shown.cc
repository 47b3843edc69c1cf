#include "app/shell/win32/tray_shown.h"

#include <windows.h>

#include "app/shell/win32/tray_native.h"
#include "app/shell/win32/wide.h"

namespace qv::app {

namespace {

// {"text", "enabled"} per entry, {"separator": true} for a separator.
CommandValue menu_entries(HMENU menu) {
  CommandValue entries = CommandValue::array();
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 255;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    CommandValue entry = CommandValue::object();
    if (info.fType & MFT_SEPARATOR) {
      entry["separator"] = true;
    } else {
      entry["text"] = win32::narrow(text);
      entry["enabled"] = (info.fState & MFS_GRAYED) == 0;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

void add_tray_shown_command(CommandDispatcher& commands, TrayIcon& icon) {
  commands.add("test_tray_shown", RunMode::sync, [&icon](const CommandArgs&) -> Result<CommandValue> {
    TrayIcon::Native& tray = icon.native();
    HMENU menu = tray.build_menu();
    if (!menu) return fail("the tray's menu could not be built");
    CommandValue out = CommandValue::object();
    out["tooltip"] = win32::narrow(tray.shown_tip);
    out["menu"] = menu_entries(menu);
    DestroyMenu(menu);
    return out;
  });
}

}  // namespace qv::app
