// The Win32 shell's own state behind DesktopShell, for the Win32 shell's
// files. Main thread only, but for `window` (read by the hand-over thread
// to post to) and what the comments name.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "app/shell/desktop_shell.h"
#include "app/shell/win32/browser_window.h"

namespace qv::app {

class PageBridgeServer;

struct DesktopShell::Native {
  ~Native();

  HWND window = nullptr;      // hidden, top-level: the posts and the session's end land here
  HANDLE instance = nullptr;  // the named mutex of the identifier
  bool secondary = false;     // another instance holds the mutex
  std::wstring pipe;          // the hand-over pipe's name
  bool com_ready = false;
  bool activated = false;
  bool stop_waiting = false;  // asked to stop before the loop ran
  bool quitting = false;      // the loop's quit is posted
  // The main window is the page bridge's page in the browser.
  PageBridgeServer* bridge = nullptr;
  bool page_opened = false;  // the page was opened at least once
  // The browser that shows it, once the bridge runs.
  std::optional<BrowserWindow> browser;
};

}  // namespace qv::app
