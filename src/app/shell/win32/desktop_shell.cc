#include "app/shell/desktop_shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/page/page_bridge_http.h"
#include "app/shell/win32/native.h"
#include "app/shell/win32/wide.h"
#include "platform/env.h"

namespace qv::app {

using win32::narrow;
using win32::wide;

namespace {

constexpr UINT kTaskMessage = WM_APP + 1;
constexpr UINT kActivateMessage = WM_APP + 2;
// The main window's browser is looked at this often: its window found
// once it is made, its end noticed.
constexpr UINT_PTR kWatchTimer = 1;
constexpr UINT kWatchMs = 250;
constexpr wchar_t kWindowClass[] = L"QuorvaneShell";
// A hand-over is one small message: the arguments and the folder.
constexpr DWORD kHandOverBytes = 64 * 1024;
constexpr DWORD kHandOverWaitMs = 5000;

struct Task {
  std::function<void()> fn;
};

// The shell that takes Ctrl+C and Ctrl+Break from a console.
std::atomic<DesktopShell*> console_shell{nullptr};

// Named for the identifier and the log-on session, so that another
// profile or another user's session never receives the hand-over.
std::wstring session_suffix(const std::string& identifier) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return wide(identifier) + L"-" + std::to_wstring(session);
}

bool post_task(HWND window, std::function<void()> fn) {
  auto* task = new Task{std::move(fn)};
  if (PostMessageW(window, kTaskMessage, 0, reinterpret_cast<LPARAM>(task))) return true;
  delete task;
  return false;
}

// The hand-over's text: the launch's arguments and working folder, as JSON.
std::string hand_over_text() {
  nlohmann::json args = nlohmann::json::array();
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    LocalFree(argv);
  }
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
  nlohmann::json message = {{"args", args}, {"cwd", n > 0 && n <= MAX_PATH ? narrow(folder) : std::string()}};
  return message.dump(-1, ' ', true);
}

// The primary's side: one pipe instance, created first (so nobody else
// holds the name), that takes one launch after another. Each read
// message reaches the loop as one second-instance call; its content is
// not used (a second launch only brings the window up).
void serve_hand_overs(HANDLE pipe, HWND window, std::shared_ptr<std::atomic<bool>> loop_alive,
                      std::function<void()> on_second) {
  std::string buffer(kHandOverBytes, '\0');
  for (;;) {
    const BOOL connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (connected) {
      DWORD got = 0;
      BOOL read = ReadFile(pipe, buffer.data(), kHandOverBytes, &got, nullptr);
      if ((read || GetLastError() == ERROR_MORE_DATA) && got > 0 && loop_alive->load()) post_task(window, on_second);
    }
    DisconnectNamedPipe(pipe);
  }
}

}  // namespace

struct ShellCallbacks {
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kTaskMessage) {
      std::unique_ptr<Task> task(reinterpret_cast<Task*>(lp));
      task->fn();
      return 0;
    }
    auto* shell = reinterpret_cast<DesktopShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == kActivateMessage) {
      if (shell) activate(*shell);
      return 0;
    }
    if (shell && msg == WM_TIMER && wp == kWatchTimer) {
      watch_browser(*shell);
      return 0;
    }
    // A polite end from outside (taskkill without /f, an installer) and
    // the end of the session are the tray's Quit; this window exists from
    // the shell's construction on, so they are heard during start-up too.
    if (shell && msg == WM_CLOSE) {
      stop_from_outside(*shell);
      return 0;
    }
    if (msg == WM_QUERYENDSESSION) return TRUE;
    if (shell && msg == WM_ENDSESSION && wp) {
      end_session(*shell);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // The browser's window cannot be kept from closing: once it has gone
  // (closed, or its browser ended), the close handler decides between the
  // tray and the exit as for a close that was held back.
  static void watch_browser(DesktopShell& shell) {
    if (!shell.native_->browser || !shell.native_->browser->watch()) return;
    if (shell.handlers_.on_main_window_close) shell.handlers_.on_main_window_close();
  }

  static Status show_browser(DesktopShell& shell, const std::string& title) {
    DesktopShell::Native& n = *shell.native_;
    if (!n.bridge || !n.browser) return fail("the page bridge is not running");
    PageBridgeServer* bridge = n.bridge;
    if (auto st = n.browser->show([bridge] { return bridge->new_ticket_url(); }, title); !st) return st;
    n.page_opened = true;
    return {};
  }

  // Before the set-up ran the request waits for it.
  static void stop_from_outside(DesktopShell& shell) {
    if (shell.loop_alive_->load() && shell.native_->activated) shell.request_exit(0);
    else shell.native_->stop_waiting = true;
  }

  static void end_session(DesktopShell& shell) {
    stop_from_outside(shell);
    if (!shell.loop_alive_->load()) return;
    // The session may end the process as soon as this message is answered:
    // the answer waits for the orderly stop, the loop's tasks running here.
    MSG msg;
    while (!shell.native_->quitting && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!shell.native_->quitting) PostQuitMessage(shell.exit_code_);
    shell.cleanup();
  }

  static void activate(DesktopShell& shell) {
    shell.native_->activated = true;
    if (shell.handlers_.on_setup) {
      if (auto st = shell.handlers_.on_setup(); !st) {
        std::fprintf(stderr, "%s\n", st.error().c_str());
        shell.exit_code_ = 1;
        PostQuitMessage(1);
        return;
      }
    }
    const WindowConfig* w = shell.ctx_.window("main");
    if (w && w->create_at_start) {
      if (auto st = shell.build_main_window(); !st) std::fprintf(stderr, "%s\n", st.error().c_str());
    }
    // A stop asked for during start-up.
    if (shell.native_->stop_waiting) shell.post_exit_request(0);
  }

  static BOOL WINAPI on_console(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
    if (DesktopShell* shell = console_shell.load()) shell->post_exit_request(0);
    return TRUE;
  }
};

DesktopShell::Native::~Native() {
  if (window) DestroyWindow(window);
  if (instance) CloseHandle(instance);
  if (com_ready) CoUninitialize();
}

DesktopShell::DesktopShell() : native_(std::make_unique<Native>()) {
  // A hidden top-level window, made before the service starts: only such
  // windows hear that the session ends or that taskkill asks the program
  // to close; a request that comes before the loop runs waits for it.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ShellCallbacks::window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
  native_->window =
      CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Quorvane", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  if (native_->window) SetWindowLongPtrW(native_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

DesktopShell::~DesktopShell() {
  DesktopShell* self = this;
  console_shell.compare_exchange_strong(self, nullptr);
}

Status DesktopShell::build(AppContext ctx, const CommandDispatcher* commands, ShellHandlers handlers) {
  ctx_ = std::move(ctx);
  commands_ = commands;
  handlers_ = std::move(handlers);
  main_thread_ = std::this_thread::get_id();
  if (ctx_.identifier.empty() || ctx_.identifier.find_first_of("\\/") != std::string::npos)
    return fail("the application identifier \"" + ctx_.identifier + "\" is not valid");

  // The single instance: the first launch of this identifier in this
  // session holds the mutex; a later one hands over in run().
  const std::wstring suffix = session_suffix(ctx_.identifier);
  native_->pipe = L"\\\\.\\pipe\\" + suffix;
  native_->instance = CreateMutexW(nullptr, FALSE, (L"Local\\" + suffix).c_str());
  if (!native_->instance) return fail("cannot create the single-instance lock");
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    native_->secondary = true;
    return {};
  }

  // Dialogs and the shell's folder calls are COM objects of this thread.
  native_->com_ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));

  if (!native_->window) return fail("cannot create the shell's window");

  HANDLE pipe = CreateNamedPipeW(native_->pipe.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 0, kHandOverBytes, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return fail("cannot create the hand-over pipe");
  std::thread(serve_hand_overs, pipe, native_->window, loop_alive_, [this] {
    if (handlers_.on_second_instance) handlers_.on_second_instance();
  }).detach();

  if (handlers_.on_primary) handlers_.on_primary();
  console_shell.store(this);
  SetConsoleCtrlHandler(ShellCallbacks::on_console, TRUE);
  return {};
}

int DesktopShell::run() {
  if (native_->secondary) {
    // Hand the launch over to the first instance and end; it may still be
    // starting, so its pipe is waited for a while.
    const std::string text = hand_over_text();
    const ULONGLONG deadline = GetTickCount64() + kHandOverWaitMs;
    for (;;) {
      HANDLE pipe = CreateFileW(native_->pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (pipe != INVALID_HANDLE_VALUE) {
        DWORD wrote = 0;
        const BOOL ok = WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
        CloseHandle(pipe);
        if (ok && wrote == text.size()) return 0;
      }
      const DWORD error = GetLastError();
      if (GetTickCount64() >= deadline) break;
      if (error == ERROR_PIPE_BUSY) WaitNamedPipeW(native_->pipe.c_str(), 200);
      else Sleep(50);
    }
    std::fprintf(stderr, "the running instance did not take the launch\n");
    return 1;
  }
  loop_alive_->store(true);
  PostMessageW(native_->window, kActivateMessage, 0, 0);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  loop_alive_->store(false);
  cleanup();
  return exit_code_;
}

bool DesktopShell::post(std::function<void()> task) {
  if (!loop_alive_->load() || !native_->window) return false;
  return post_task(native_->window, std::move(task));
}

void DesktopShell::finish_exit_request(int code) {
  if (handlers_.on_exit_request && handlers_.on_exit_request(code)) return;
  exit_code_ = code;
  native_->quitting = true;
  PostQuitMessage(code);
}

void DesktopShell::deliver_to_window(std::string, std::function<void()> delivered) {
  // The browser's page takes its events through the bridge's stream.
  if (delivered) delivered();
}

void DesktopShell::use_page_bridge(PageBridgeServer& bridge) {
  native_->bridge = &bridge;
  const WindowConfig* w = ctx_.window("main");
  native_->browser.emplace(bridge.data_dir(), w ? w->width : 720, w ? w->height : 680);
  // The window is on screen while a page of the bridge listens: a browser
  // window closed or reloaded tells the page (and the snapshot's push).
  bridge.on_pages_changed([this](std::size_t open) { emit("desktop-visibility", open > 0); });
  SetTimer(native_->window, kWatchTimer, kWatchMs, nullptr);
  add_cleanup([this] {
    KillTimer(native_->window, kWatchTimer);
    if (native_->browser) native_->browser->close();
  });
}

Status DesktopShell::build_main_window() {
  const WindowConfig* w = ctx_.window("main");
  return ShellCallbacks::show_browser(*this, w ? w->title : ctx_.product_name);
}

Status DesktopShell::reveal_main_window(const std::string& title) {
  if (auto st = ShellCallbacks::show_browser(*this, title); !st) return st;
  emit("desktop-visibility", true);
  return {};
}

bool DesktopShell::main_window_exists() const { return native_->page_opened; }

std::optional<bool> DesktopShell::main_window_visible() const {
  if (native_->browser)
    if (auto shown = native_->browser->visible()) return shown;
  // The default browser's window: on screen while a page holds the stream.
  const bool showing = native_->bridge && native_->bridge->open_pages() > 0;
  if (!native_->page_opened && !showing) return std::nullopt;
  return showing;
}

bool DesktopShell::hide_main_window() { return native_->browser && native_->browser->hide(); }

void DesktopShell::set_main_window_title(const std::string& title) {
  if (native_->browser) native_->browser->set_title(title);
}

void DesktopShell::set_always_on_top(bool on) {
  if (native_->browser) native_->browser->set_topmost(on);
}

void DesktopShell::request_attention(bool on) {
  if (native_->browser) native_->browser->flash(on);
}

Status DesktopShell::open_with_system(const std::string& target) {
  const std::wstring w = wide(target);
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return fail("could not open " + target);
  return {};
}

Status DesktopShell::reveal_file(const std::filesystem::path& file) {
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(file.wstring().c_str());
  if (!item) return open_with_system(file.parent_path().string());
  const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ILFree(item);
  if (FAILED(hr)) return open_with_system(file.parent_path().string());
  return {};
}

}  // namespace qv::app
