/*
 * Captures Win32 error codes with a note of the failed step, and turns them into readable text
 * through the system's message table.
 */
#include <windows.h>

#include <string>

#include "platform/error.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

// With code 5 and "open folder", an English system gives "open folder: Access is denied (os error
// 5)". Code 0 gives the note alone.
std::string SysError::message() const {
  if (code == 0) return what;
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf),
                             0, nullptr);
  std::string sys;
  if (n > 0 && buf) {
    sys = to_utf8(std::wstring_view(buf, n));
    // System messages usually end in a full stop and a line break, which would split the line
    // before the code is appended.
    while (!sys.empty() && (sys.back() == '\n' || sys.back() == '\r' || sys.back() == '.'))
      sys.pop_back();
  }
  if (buf) ::LocalFree(buf);
  std::string text = what.empty() ? std::string() : what + ": ";
  text += sys.empty() ? "system error" : sys;
  text += " (os error " + std::to_string(code) + ")";
  return text;
}

// Call it straight after the failure, since another system call may replace the thread's code.
SysError last_error(std::string what) {
  return SysError{static_cast<int>(::GetLastError()), std::move(what)};
}

SysError error_from_code(int code, std::string what) { return SysError{code, std::move(what)}; }

}  // namespace qv::platform
