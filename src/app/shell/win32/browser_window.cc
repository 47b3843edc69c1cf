#include "app/shell/win32/browser_window.h"

#include "app/shell/window_launch.h"
#include "platform/env.h"
#include "platform/executable.h"

namespace qv::app {

namespace {

// How long a started browser may take to make its window before a new
// request starts it again.
constexpr auto kWindowDue = std::chrono::seconds(15);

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

Status BrowserWindow::show(const std::function<std::string()>& ticket_url, const std::string& title) {
  closing_ = false;
  title_ = title;
  watch();
  gone_ = false;
  if (window_) {
    apply();
    platform::show_and_focus(*window_);
    return {};
  }
  if (browser_ && browser_->running() && std::chrono::steady_clock::now() - started_ < kWindowDue) return {};
  WindowLaunch launch = plan_window_launch(find_edge(), ticket_url(), window_profile_dir(data_dir_), width_, height_);
  if (launch.default_browser) {
    browser_.reset();
    if (auto r = platform::open_in_default_browser(launch.url); !r) return fail(r.error().message());
    return {};
  }
  // A browser of this profile that runs without a window (its window was
  // closed, it stays in the background) takes the new address into a new
  // window; its launcher joins the job as well.
  auto started = platform::BrowserJob::start(launch.program, launch.args);
  if (!started) return fail(started.error().message());
  browser_ = std::move(*started);
  started_ = std::chrono::steady_clock::now();
  return {};
}

bool BrowserWindow::hide() {
  if (gone_) return true;
  if (!window_) return false;
  // A window that has gone is off the screen as well.
  if (platform::alive(*window_)) platform::hide(*window_);
  return true;
}

std::optional<bool> BrowserWindow::visible() const {
  if (gone_) return false;
  if (!window_) return std::nullopt;
  return platform::visible(*window_);
}

void BrowserWindow::set_title(const std::string& title) {
  title_ = title;
  if (window_) platform::set_title(*window_, title_);
}

void BrowserWindow::set_topmost(bool on) {
  topmost_ = on;
  if (window_) platform::set_topmost(*window_, on);
}

void BrowserWindow::flash(bool on) {
  flashing_ = on;
  if (window_) platform::flash(*window_, on);
}

void BrowserWindow::apply() {
  if (!title_.empty()) platform::set_title(*window_, title_);
  platform::set_topmost(*window_, topmost_);
  if (flashing_) platform::flash(*window_, true);
}

bool BrowserWindow::watch() {
  if (closing_) return false;
  if (window_) {
    if (platform::alive(*window_)) return false;
    window_.reset();
    gone_ = true;
    return true;
  }
  if (!browser_) return false;
  if (auto found = browser_->main_window()) {
    window_ = *found;
    gone_ = false;
    apply();
  }
  return false;
}

void BrowserWindow::close() {
  closing_ = true;
  if (window_)
    platform::close(*window_);
  else if (browser_)
    if (auto found = browser_->main_window()) platform::close(*found);
  window_.reset();
}

}  // namespace qv::app
