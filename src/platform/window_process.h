// The main window's browser on Windows (the window is a browser in app
// mode): where a program is registered, a browser started and watched, the
// default browser, and the top-level windows of a process brought forward
// or closed. Windows only; the Linux window is the program's own.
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

// A program started detached (never killed with us) whose process this
// object keeps a handle on, so that its id cannot be reused while asked.
class WatchedProcess {
 public:
  // `program` and `args` as UTF-8.
  static std::expected<WatchedProcess, SysError> start(const std::string& program,
                                                       const std::vector<std::string>& args);
  WatchedProcess(WatchedProcess&& o) noexcept : handle_(o.handle_), id_(o.id_) { o.handle_ = nullptr; }
  WatchedProcess& operator=(WatchedProcess&& o) noexcept;
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;
  ~WatchedProcess();

  bool running() const;
  std::uint32_t id() const { return id_; }

 private:
  WatchedProcess(void* handle, std::uint32_t id) : handle_(handle), id_(id) {}
  void* handle_ = nullptr;
  std::uint32_t id_ = 0;
};

// ShellExecuteW "open" on a web address: the user's default browser.
std::expected<void, SysError> open_in_default_browser(const std::string& url);

// Restores and brings forward the visible top-level windows of process
// `pid`; false when it has none.
bool bring_process_windows_forward(std::uint32_t pid);

// Asks every visible top-level window of process `pid` to close.
void close_process_windows(std::uint32_t pid);

}  // namespace qv::platform
