// Notifications as balloons of the tray icon; clicking one is the "tap".
#include "app/shell/notifications.h"

#include "app/shell/win32/tray_native.h"

namespace qv::app {

namespace {
TrayIcon* balloon_tray = nullptr;  // main thread
}  // namespace

Status Notifier::init(const std::string&, TrayIcon& tray) {
  balloon_tray = &tray;
  tray.native().on_balloon_click = [this](int id) {
    if (handler_) handler_("tap", id);
  };
  ready_ = true;
  return {};
}

Status Notifier::show(int id, const std::string& title, const std::string& body) {
  if (!ready_ || !balloon_tray) return fail("notifications are not set up");
  TrayIcon::Native& tray = balloon_tray->native();
  if (!tray.added) return fail("the tray icon is not shown");
  tray.balloon(id, title, body);
  return {};
}

void Notifier::shutdown() {
  if (balloon_tray) balloon_tray->native().on_balloon_click = nullptr;
  balloon_tray = nullptr;
  ready_ = false;
}

}  // namespace qv::app
