// The Win32 tray icon's own state behind TrayIcon (main thread), shared
// with the balloon notifications.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

#include "app/shell/tray_icon.h"

namespace qv::app {

struct TrayIcon::Native {
  NOTIFYICONDATAW data(UINT flags) const;
  // NIM_ADD with the icon, the tooltip and the callback message.
  bool add();
  // A balloon notification from the icon; its click reaches
  // `on_balloon_click` with `id`.
  void balloon(int id, const std::string& title, const std::string& body);
  // The menu a right click shows, from `texts`; the caller destroys it.
  HMENU build_menu() const;
  // The tooltip as given to the notification area (cut to its size).
  void set_tip(NOTIFYICONDATAW& d);

  HWND window = nullptr;
  HICON icon = nullptr;
  bool own_icon = false;
  bool added = false;
  UINT taskbar_created = 0;
  TrayHandlers handlers;
  TrayTexts texts;  // the menu is built from these on each right click
  std::string tooltip = "Quorvane";
  std::wstring shown_tip;  // what the notification area took last
  int balloon_id = 0;
  std::function<void(int id)> on_balloon_click;
};

}  // namespace qv::app
