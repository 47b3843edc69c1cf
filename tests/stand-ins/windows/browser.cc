// Stand-in for the browser that shows the main window in app mode: started
// with "--app=<address>" and "--user-data-dir=<folder>" as the program
// starts Edge, it hands the work to a child process of its own and ends
// (as a browser's launcher may), and the child makes a real top-level
// window titled "Quorvane" beside a hidden helper window without a caption
// (a browser has those too). What happens to the window is written to
// "<folder>\window-state.json" after each change, from the window's own
// side:
//   {"pid": n, "app": address, "windows": opened, "visible": bool,
//    "topmost": bool, "iconic": bool, "title": text, "closed": bool}
// The window closes on WM_CLOSE, and the process ends with it. (A flash
// is not among them: Wine's FlashWindowEx does nothing to another
// process's window.) QV_STANDIN_BROWSER_LOG, when set, names a file each start
// appends its argument vector to.
#include <windows.h>

#include <string>
#include <vector>

#include "standin_common.h"

namespace {

std::wstring g_state_file;
std::string g_app;
bool g_closed = false;
HWND g_window = nullptr;

std::wstring option(int argc, wchar_t** argv, const std::wstring& name) {
  const std::wstring prefix = L"--" + name + L"=";
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
  }
  return {};
}

bool has_flag(int argc, wchar_t** argv, const wchar_t* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::wstring(argv[i]) == flag) return true;
  return false;
}

void write_state() {
  if (g_state_file.empty()) return;
  nlohmann::json state = {{"pid", GetCurrentProcessId()}, {"app", g_app}, {"closed", g_closed}};
  if (g_window && IsWindow(g_window)) {
    wchar_t title[512] = {};
    GetWindowTextW(g_window, title, 512);
    state["visible"] = IsWindowVisible(g_window) != FALSE;
    state["topmost"] = (GetWindowLongW(g_window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    state["iconic"] = IsIconic(g_window) != FALSE;
    state["title"] = standin::utf8(title);
  }
  const std::wstring tmp = g_state_file + L".tmp";
  HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const std::string text = state.dump();
  DWORD wrote = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  CloseHandle(f);
  MoveFileExW(tmp.c_str(), g_state_file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_DESTROY:
      if (hwnd != g_window) break;
      g_closed = true;
      write_state();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  const LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
  if (hwnd == g_window && (msg == WM_SETTEXT || msg == WM_WINDOWPOSCHANGED || msg == WM_SHOWWINDOW || msg == WM_SIZE))
    write_state();
  return r;
}

int window_process(int argc, wchar_t** argv) {
  const std::wstring profile = option(argc, argv, L"user-data-dir");
  if (!profile.empty()) {
    // A browser makes its profile folder when it is missing.
    CreateDirectoryW(profile.c_str(), nullptr);
    g_state_file = profile + L"\\window-state.json";
  }
  g_app = standin::utf8(option(argc, argv, L"app"));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QvStandInBrowser";
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassExW(&wc);
  // The helper first, so that a search that takes the first window of
  // the process finds the wrong one.
  CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
  g_window = CreateWindowExW(0, wc.lpszClassName, L"Quorvane", WS_OVERLAPPEDWINDOW, 40, 40, 480, 360, nullptr, nullptr,
                             wc.hInstance, nullptr);
  if (!g_window) return 3;
  ShowWindow(g_window, SW_SHOWNORMAL);
  write_state();
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (const std::wstring log = standin::env(L"QV_STANDIN_BROWSER_LOG"); !log.empty()) {
    HANDLE f = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      const std::string line = nlohmann::json(standin::arguments(argc, argv)).dump() + "\n";
      DWORD wrote = 0;
      WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
      CloseHandle(f);
    }
  }
  if (has_flag(argc, argv, L"--qv-window-process")) return window_process(argc, argv);
  // The launcher: the same arguments to a child that makes the window.
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = std::wstring(L"\"") + self + L"\"";
  for (int i = 1; i < argc; ++i) line += L" \"" + std::wstring(argv[i]) + L"\"";
  line += L" --qv-window-process";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
  // Until the window is made, as a launcher hands over only to a browser
  // that runs.
  WaitForInputIdle(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}
