// The main window's browser on Windows (the window is a browser in app
// mode): where a program is registered, the browser started in a job of
// its own and its top-level window found among the job's processes, that
// window shown, hidden, raised, held on top, flashed, retitled and closed,
// and the default browser. Windows only; the Linux window is the
// program's own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qv::platform {

// The "App Paths" entry of `exe_name` (per user, then per machine), as
// UTF-8; none when neither is set.
std::optional<std::string> registered_app_path(std::string_view exe_name);

// A top-level window of another process, by its handle. A handle of a
// window that has gone is never valid again for another window while
// `alive` is asked before each use (Windows reuses window handles only
// after the 16-bit counter wraps).
struct ForeignWindow {
  void* handle = nullptr;
  bool operator==(const ForeignWindow&) const = default;
};

// A program started detached (never ended with us) in a job object of its
// own, which every process it starts joins: the browser's launcher may
// hand over to another of its processes, whose windows are found all the
// same. The job's handle keeps the process ids from being reused while
// they are asked.
class BrowserJob {
 public:
  // `program` and `args` as UTF-8.
  static std::expected<BrowserJob, SysError> start(const std::string& program, const std::vector<std::string>& args);
  BrowserJob(BrowserJob&& o) noexcept : job_(o.job_) { o.job_ = nullptr; }
  BrowserJob& operator=(BrowserJob&& o) noexcept;
  BrowserJob(const BrowserJob&) = delete;
  BrowserJob& operator=(const BrowserJob&) = delete;
  ~BrowserJob();

  // Whether a process of the job still runs.
  bool running() const;
  // The ids of the job's running processes.
  std::vector<std::uint32_t> processes() const;
  // The first visible, unowned top-level window with a caption that a
  // process of the job holds (the app window; the browser's helpers are
  // hidden or captionless, its dialogs owned); none while there is none.
  std::optional<ForeignWindow> main_window() const;

 private:
  explicit BrowserJob(void* job) : job_(job) {}
  void* job_ = nullptr;
};

// The window still exists.
bool alive(ForeignWindow w);
bool visible(ForeignWindow w);
// Restored when minimized, shown, brought forward and given the focus (a
// tray click or a hand-over gave this process the input it hands on).
void show_and_focus(ForeignWindow w);
// Hidden; false when the window is gone.
bool hide(ForeignWindow w);
void set_topmost(ForeignWindow w, bool on);
// On: the caption and the task-bar button flash until the window comes to
// the foreground. Off: the flashing stops.
void flash(ForeignWindow w, bool on);
void set_title(ForeignWindow w, const std::string& utf8);
// Asks the window to close, as its close button does.
void close(ForeignWindow w);

// ShellExecuteW "open" on a web address: the user's default browser.
std::expected<void, SysError> open_in_default_browser(const std::string& url);

}  // namespace qv::platform
