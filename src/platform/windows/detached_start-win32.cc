#include "platform/detached_start.h"

#include <windows.h>

#include "platform/command_line.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

std::expected<void, SysError> start_detached(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) {
  std::wstring line = to_wide(windows_command_line(to_utf8(program.wstring()), args));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // Outside our job object when the job allows it, so that closing the job
  // with this process does not end the installer.
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  BOOL ok = CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE,
                           flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &si, &pi);
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
    ok = CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                        &pi);
  if (!ok) return std::unexpected(last_error("CreateProcessW " + to_utf8(program.wstring())));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace qv::platform
