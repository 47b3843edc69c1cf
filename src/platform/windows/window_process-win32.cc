#include "platform/window_process.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/command_line.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

std::optional<std::string> registered_app_path(std::string_view exe_name) {
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + to_wide(exe_name);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    DWORD bytes = 0;
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0)
      continue;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
      continue;
    value.resize(wcsnlen(value.c_str(), value.size()));
    if (!value.empty()) return to_utf8(value);
  }
  return std::nullopt;
}

std::expected<WatchedProcess, SysError> WatchedProcess::start(const std::string& program,
                                                              const std::vector<std::string>& args) {
  const std::wstring path = to_wide(program);
  std::wstring line = to_wide(windows_command_line(program, args));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // Outside our job object when the job allows it: the window's browser
  // is not ended by the end of this process, which closes its window
  // itself.
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  BOOL ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, flags | CREATE_BREAKAWAY_FROM_JOB,
                           nullptr, nullptr, &si, &pi);
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
    ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi);
  if (!ok) return std::unexpected(last_error("CreateProcessW " + program));
  CloseHandle(pi.hThread);
  return WatchedProcess(pi.hProcess, pi.dwProcessId);
}

WatchedProcess& WatchedProcess::operator=(WatchedProcess&& o) noexcept {
  if (this != &o) {
    if (handle_) CloseHandle(handle_);
    handle_ = o.handle_;
    id_ = o.id_;
    o.handle_ = nullptr;
  }
  return *this;
}

WatchedProcess::~WatchedProcess() {
  if (handle_) CloseHandle(handle_);
}

bool WatchedProcess::running() const { return handle_ && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }

std::expected<void, SysError> open_in_default_browser(const std::string& url) {
  const std::wstring wide = to_wide(url);
  // Values above 32 mean success.
  const auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return std::unexpected(error_from_code(static_cast<int>(rc), "ShellExecuteW open"));
  return {};
}

namespace {

struct WindowsOf {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK collect_window(HWND hwnd, LPARAM data) {
  auto* w = reinterpret_cast<WindowsOf*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  // Top-level windows with an owner are the browser's dialogs and popups.
  if (owner == w->pid && IsWindowVisible(hwnd) && GetWindow(hwnd, GW_OWNER) == nullptr) w->found.push_back(hwnd);
  return TRUE;
}

std::vector<HWND> windows_of(std::uint32_t pid) {
  WindowsOf w{pid, {}};
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&w));
  return w.found;
}

}  // namespace

bool bring_process_windows_forward(std::uint32_t pid) {
  auto windows = windows_of(pid);
  for (HWND hwnd : windows) {
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    // A tray click gave this process the input, which lets it hand the
    // foreground on.
    AllowSetForegroundWindow(pid);
    SetForegroundWindow(hwnd);
  }
  return !windows.empty();
}

void close_process_windows(std::uint32_t pid) {
  for (HWND hwnd : windows_of(pid)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace qv::platform
