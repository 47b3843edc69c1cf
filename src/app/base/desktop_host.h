// What command bodies and the updater reach of the desktop program besides
// the controller: implemented by the desktop program (desktop_app.h) and by
// the tests' stand-ins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace qv::app {

class Autostart;

class DesktopHost {
 public:
  virtual ~DesktopHost() = default;
  // Any thread: one event to the page; failures are dropped.
  virtual void emit_event(std::string_view event, std::string payload_json) = 0;
  // Any thread: one tray rebuild, posted to the main thread.
  virtual void schedule_tray_refresh() = 0;
  // Main thread: hands a folder or a link to the system (file manager,
  // browser) without waiting for it.
  virtual Status open_with_system(const std::string& target) = 0;
  // Main thread: the file manager on the file's folder with it selected.
  virtual Status reveal_file(const std::filesystem::path& file) = 0;
  // The start-at-sign-in registration; none when it cannot be had.
  virtual const Autostart* autostart() const = 0;
  // The main window: exists, and visible when it does.
  virtual std::optional<bool> main_window_visible() const = 0;
  // Any thread: the main window's title, set on the main thread.
  virtual void set_main_window_title(std::string title) = 0;
  // Main thread: a secret on the clipboard, owned by the main window and
  // offered with the password-manager hint.
  virtual Status copy_secret(std::string_view secret) = 0;
  // Off the main thread (blocking-pool jobs): the system's folder chooser
  // or save dialog over the main window, waited for; none when the user
  // cancels or the window is gone.
  virtual std::optional<std::filesystem::path> ask_folder(const std::string& title,
                                                          const std::optional<std::filesystem::path>& start) = 0;
  virtual std::optional<std::filesystem::path> ask_save_file(const std::string& title, const std::string& filter_name,
                                                             const std::string& extension,
                                                             const std::string& suggested_name) = 0;
  // Any thread: one desktop notification with the program's identifier,
  // shown from the main thread.
  virtual void show_notification(int id, std::string title, std::string body) { (void)id, (void)title, (void)body; }
  // Any thread: ends the program for the update installer (the service is
  // already stopped); false when the request cannot reach the event loop.
  virtual bool end_for_update() { return false; }
};

}  // namespace qv::app
