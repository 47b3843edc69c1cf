#include <windows.h>

#include "platform/executable.h"

namespace qv::platform {

bool is_executable_file(const std::filesystem::path& p) {
  // Opening follows links and junctions; a dangling link fails here.
  HANDLE h = ::CreateFileW(p.wstring().c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // An application execution alias cannot be opened as a file (a dangling
    // link fails with "not found" instead) but starts its program.
    if (::GetLastError() != ERROR_CANT_ACCESS_FILE) return false;
    DWORD attrs = ::GetFileAttributesW(p.wstring().c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = ::GetFileInformationByHandle(h, &info) != 0 &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  ::CloseHandle(h);
  return ok;
}

}  // namespace qv::platform
