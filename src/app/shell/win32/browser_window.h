// The main window on Windows: the system's Edge in app mode on a launch
// ticket of the page bridge (app/shell/window_launch.h decides how), the default
// browser when Edge is missing. Main thread only.
#pragma once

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

  // While the browser started for the window runs and shows it, brings it
  // forward; otherwise starts the browser on a new ticket from
  // `ticket_url` (a second start on the same profile opens a second
  // window, so a running one is never started again).
  Status show(const std::function<std::string()>& ticket_url);
  // Whether the browser started for the window still runs.
  bool running() const { return browser_ && browser_->running(); }
  // Asks the window to close; at the end of the program, whose page it shows.
  void close();

 private:
  std::filesystem::path data_dir_;
  int width_, height_;
  std::optional<platform::WatchedProcess> browser_;
};

}  // namespace qv::app
