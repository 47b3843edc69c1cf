// The main window on Windows: the system's Edge in app mode on a launch
// ticket of the page bridge (app/shell/window_launch.h decides how), the default
// browser when Edge is missing. Edge runs in a job of its own, among whose
// processes the app window is found; that window is then the program's to
// show, hide, hold on top, flash and title, and its end is noticed
// (`watch`). The default browser's window is not the program's: there
// every window operation but the first opening does nothing. Main thread
// only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "platform/window_process.h"

namespace qv::app {

class BrowserWindow {
 public:
  BrowserWindow(std::filesystem::path data_dir, int width, int height)
      : data_dir_(std::move(data_dir)), width_(width), height_(height) {}

  // Shows, restores and focuses the window while it exists, titled
  // `title`; otherwise starts the browser on a new ticket from
  // `ticket_url`, unless a start is still making its window (a second
  // start on the same profile would open a second window).
  Status show(const std::function<std::string()>& ticket_url, const std::string& title);
  // Hides the window; true when it is hidden or has closed, false when it
  // is not the program's (the default browser) or was never found.
  bool hide();
  // The window's visibility once it was found; none before, and in the
  // default browser.
  std::optional<bool> visible() const;
  void set_title(const std::string& title);
  void set_topmost(bool on);
  void flash(bool on);
  // Called often on the main thread: looks for the window of a start
  // that has not shown it yet, applies what was asked meanwhile; true
  // once when the found window has gone (closed, or its browser ended).
  bool watch();
  // Asks the window to close; at the end of the program, whose page it
  // shows. Watching stops.
  void close();

 private:
  void apply();

  std::filesystem::path data_dir_;
  int width_, height_;
  std::optional<platform::BrowserJob> browser_;
  std::optional<platform::ForeignWindow> window_;
  std::chrono::steady_clock::time_point started_{};
  std::string title_;
  bool topmost_ = false;
  bool flashing_ = false;
  bool closing_ = false;
  // The found window has gone; a later start may find the next one.
  bool gone_ = false;
};

}  // namespace qv::app
