// Desktop notifications: libnotify (gtk/), the tray icon's balloon
// (win32/). Each notification carries the program's numeric identifier;
// activating it (the notification itself, action "tap") reaches the one
// activation handler with that identifier. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace qv::app {

class TrayIcon;

using NotificationHandler = std::function<void(const std::string& action, std::optional<int> id)>;

class Notifier {
 public:
  // Registers the program with the notification service's client library;
  // on Windows the balloons come from `tray`, which outlives the notifier.
  Status init(const std::string& app_name, TrayIcon& tray);
  void set_activation_handler(NotificationHandler handler) { handler_ = std::move(handler); }
  // Fails when no notification service takes it.
  Status show(int id, const std::string& title, const std::string& body);
  void shutdown();

 private:
  NotificationHandler handler_;
  bool ready_ = false;
};

}  // namespace qv::app
