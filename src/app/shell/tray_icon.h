// The notification-area icon with its tooltip, its left-click activation
// and its menu status, [update,] toggle, show, separator, quit. Main thread
// only.
// - gtk/: a StatusNotifierItem of our own on the session bus, its menu
//   exported through libdbusmenu; the item registers with the
//   StatusNotifierWatcher whenever one appears (without one the icon simply
//   is not shown yet).
// - win32/: Shell_NotifyIconW on the shell's message window, the menu
//   through TrackPopupMenu on a right click; it also shows the balloon
//   notifications (shell/notifications.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/base/result.h"
#include "app/tray/tray_texts.h"

namespace qv::app {

struct TrayHandlers {
  std::function<void()> on_show;    // also the left click on the icon
  std::function<void()> on_toggle;
  std::function<void()> on_update;
  std::function<void()> on_quit;
};

class TrayIcon {
 public:
  TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  // `icon_png` is the 32 x 32 image. Fails when the system's tray cannot
  // take the icon (no session bus, an item or menu that cannot be
  // exported, a refused Shell_NotifyIconW).
  Status create(const std::string& id, const std::string& icon_png, TrayHandlers handlers);
  // New texts; the update entry shows only while `texts.update` is set.
  void apply(const TrayTexts& texts);
  // Takes the icon off the panel (at exit).
  void remove();

  // The shell's own state (each shell defines it).
  struct Native;
  Native& native() { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

}  // namespace qv::app
