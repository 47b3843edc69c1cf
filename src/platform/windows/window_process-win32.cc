#include "platform/window_process.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <thread>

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

std::expected<BrowserJob, SysError> BrowserJob::start(const std::string& program,
                                                      const std::vector<std::string>& args) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return std::unexpected(last_error("CreateJobObjectW"));
  const std::wstring path = to_wide(program);
  std::wstring line = to_wide(windows_command_line(program, args));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // Outside our own job when it allows that, so that the end of this
  // process (which closes the window itself) never ends the browser;
  // suspended until it is in the browser's job, so that every process it
  // starts joins it too.
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  BOOL ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, flags | CREATE_BREAKAWAY_FROM_JOB,
                           nullptr, nullptr, &si, &pi);
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
    ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi);
  if (!ok) {
    auto error = last_error("CreateProcessW " + program);
    CloseHandle(job);
    return std::unexpected(error);
  }
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    // A browser whose processes cannot be told apart would be a window
    // the program cannot find: not started at all.
    auto error = last_error("AssignProcessToJobObject");
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(job);
    return std::unexpected(error);
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return BrowserJob(job);
}

BrowserJob& BrowserJob::operator=(BrowserJob&& o) noexcept {
  if (this != &o) {
    if (job_) CloseHandle(job_);
    job_ = o.job_;
    o.job_ = nullptr;
  }
  return *this;
}

BrowserJob::~BrowserJob() {
  if (job_) CloseHandle(job_);
}

std::vector<std::uint32_t> BrowserJob::processes() const {
  std::vector<std::uint32_t> ids;
  if (!job_) return ids;
  // A browser runs a few dozen processes; the list is asked again, larger,
  // while it does not fit.
  for (DWORD room = 64; room <= 4096; room *= 4) {
    std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    const BOOL ok =
        QueryInformationJobObject(job_, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()), nullptr);
    if (!ok && GetLastError() != ERROR_MORE_DATA) return ids;
    if (ok && list->NumberOfProcessIdsInList == list->NumberOfAssignedProcesses) {
      for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
        ids.push_back(static_cast<std::uint32_t>(list->ProcessIdList[i]));
      return ids;
    }
  }
  return ids;
}

bool BrowserJob::running() const {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!job_ || !QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
    return false;
  return info.ActiveProcesses > 0;
}

namespace {

struct Search {
  const std::vector<std::uint32_t>* pids;
  HWND found = nullptr;
};

BOOL CALLBACK take_main_window(HWND hwnd, LPARAM data) {
  auto* s = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (std::find(s->pids->begin(), s->pids->end(), owner) == s->pids->end()) return TRUE;
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  if (!IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) != nullptr || (style & WS_CAPTION) != WS_CAPTION) return TRUE;
  s->found = hwnd;
  return FALSE;
}

HWND hwnd_of(ForeignWindow w) { return static_cast<HWND>(w.handle); }

}  // namespace

std::optional<ForeignWindow> BrowserJob::main_window() const {
  const auto pids = processes();
  if (pids.empty()) return std::nullopt;
  Search s{&pids};
  EnumWindows(take_main_window, reinterpret_cast<LPARAM>(&s));
  if (!s.found) return std::nullopt;
  return ForeignWindow{s.found};
}

bool alive(ForeignWindow w) { return w.handle && IsWindow(hwnd_of(w)); }

bool visible(ForeignWindow w) { return alive(w) && IsWindowVisible(hwnd_of(w)); }

// The window's own thread does the work of the asynchronous forms, so a
// browser that hangs never holds this thread.
void show_and_focus(ForeignWindow w) {
  HWND hwnd = hwnd_of(w);
  if (!alive(w)) return;
  ShowWindowAsync(hwnd, IsIconic(hwnd) ? SW_RESTORE : SW_SHOW);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  AllowSetForegroundWindow(pid);
  SetForegroundWindow(hwnd);
}

bool hide(ForeignWindow w) {
  if (!alive(w)) return false;
  ShowWindowAsync(hwnd_of(w), SW_HIDE);
  return true;
}

void set_topmost(ForeignWindow w, bool on) {
  if (!alive(w)) return;
  SetWindowPos(hwnd_of(w), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
}

void flash(ForeignWindow w, bool on) {
  if (!alive(w)) return;
  FLASHWINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = hwnd_of(w);
  info.dwFlags = on ? (FLASHW_ALL | FLASHW_TIMERNOFG) : FLASHW_STOP;
  FlashWindowEx(&info);
}

void set_title(ForeignWindow w, const std::string& utf8) {
  if (!alive(w)) return;
  // A text crosses to another process only in a sent message, which waits
  // for the window's thread (a browser still starting, a busy one): sent
  // from a thread of its own, so that this one never waits.
  std::thread([hwnd = hwnd_of(w), title = to_wide(utf8)] {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title.c_str()), SMTO_ABORTIFHUNG, 15000, &result);
  }).detach();
}

void close(ForeignWindow w) {
  if (alive(w)) PostMessageW(hwnd_of(w), WM_CLOSE, 0, 0);
}

std::expected<void, SysError> open_in_default_browser(const std::string& url) {
  const std::wstring wide = to_wide(url);
  // Values above 32 mean success.
  const auto rc =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return std::unexpected(error_from_code(static_cast<int>(rc), "ShellExecuteW open"));
  return {};
}

}  // namespace qv::platform
