// The notification-area icon: a StatusNotifierItem of our own on the
// session bus (so that it has a tooltip and a left-click activation), with
// its menu status, [update,] toggle, show, separator, quit exported through
// libdbusmenu. The item registers with the StatusNotifierWatcher whenever
// one appears; without one the icon simply is not shown yet. Main thread
// only.
#pragma once

#include <functional>
#include <string>

#include "core/base/result.h"
#include "app/tray/tray_texts.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;
typedef struct _GVariant GVariant;

namespace qv::app {

struct TrayHandlers {
  std::function<void()> on_show;    // also the left click on the icon
  std::function<void()> on_toggle;
  std::function<void()> on_update;
  std::function<void()> on_quit;
};

inline constexpr const char* kTrayItemPath = "/StatusNotifierItem";
inline constexpr const char* kTrayMenuPath = "/StatusNotifierItem/Menu";

class TrayIcon {
 public:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  // `icon_png` is the 32 x 32 image. Fails when there is no session bus or
  // the item or its menu cannot be exported.
  Status create(const std::string& id, const std::string& icon_png, TrayHandlers handlers);
  // New texts; the update entry shows only while `texts.update` is set.
  void apply(const TrayTexts& texts);
  // Takes the icon off the panel (at exit).
  void remove();

  struct Callbacks;

 private:
  GDBusConnection* bus_ = nullptr;
  unsigned registration_ = 0, name_id_ = 0, watch_id_ = 0;
  std::string bus_name_, id_;
  GVariant* pixmap_ = nullptr;  // a(iiay), kept referenced
  std::string tooltip_ = "Quorvane";
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  DbusmenuMenuitem *status_ = nullptr, *update_ = nullptr, *toggle_ = nullptr, *show_ = nullptr, *quit_ = nullptr;
  TrayHandlers handlers_;
};

}  // namespace qv::app
