#include "app/shell/win32/browser_window.h"

#include "app/shell/window_launch.h"
#include "platform/env.h"
#include "platform/executable.h"

namespace qv::app {

namespace {

std::filesystem::path to_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::optional<std::string> find_edge() {
  EdgePlaces places{platform::registered_app_path("msedge.exe"), platform::get_env("ProgramFiles(x86)"),
                    platform::get_env("ProgramFiles")};
  for (const auto& candidate : edge_candidates(places))
    if (platform::is_executable_file(to_path(candidate))) return candidate;
  return std::nullopt;
}

}  // namespace

Status BrowserWindow::show(const std::function<std::string()>& ticket_url) {
  if (running() && platform::bring_process_windows_forward(browser_->id())) return {};
  WindowLaunch launch = plan_window_launch(find_edge(), ticket_url(), window_profile_dir(data_dir_), width_, height_);
  if (launch.default_browser) {
    browser_.reset();
    if (auto r = platform::open_in_default_browser(launch.url); !r) return fail(r.error().message());
    return {};
  }
  // A browser that runs without a window (its window was closed, it stays
  // in the background) takes the new address into a new window.
  auto started = platform::WatchedProcess::start(launch.program, launch.args);
  if (!started) return fail(started.error().message());
  browser_ = std::move(*started);
  return {};
}

void BrowserWindow::close() {
  if (running()) platform::close_process_windows(browser_->id());
}

}  // namespace qv::app
