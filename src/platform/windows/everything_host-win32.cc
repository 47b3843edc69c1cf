/*
 * Answers two questions about the machine: whether the Everything service runs, and which volume
 * GUID path stands behind a fixed NTFS drive. A failed system call gives the same negative answer
 * as a plain no.
 */
#include <windows.h>

#include <cwctype>

#include "platform/everything_host.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

bool everything_service_running() {
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return false;
  SC_HANDLE svc = ::OpenServiceW(scm, L"Everything", SERVICE_QUERY_STATUS);
  bool running = false;
  if (svc) {
    SERVICE_STATUS st{};
    // A service that is still starting, paused or stopping counts as not running.
    running = ::QueryServiceStatus(svc, &st) && st.dwCurrentState == SERVICE_RUNNING;
    ::CloseServiceHandle(svc);
  }
  ::CloseServiceHandle(scm);
  return running;
}

std::optional<std::string> ntfs_volume_guid_path(const std::filesystem::path& drive_root) {
  std::wstring root = drive_root.native();
  // "\\?\C:\" is cut to "C:\". A longer path or a network share then fails the length test below.
  if (root.rfind(L"\\\\?\\", 0) == 0) root.erase(0, 4);
  // Exactly a letter, a colon and a backslash.
  if (root.size() != 3 || !std::iswalpha(root[0]) || root[1] != L':' || root[2] != L'\\') return std::nullopt;
  if (::GetDriveTypeW(root.c_str()) != DRIVE_FIXED) return std::nullopt;
  wchar_t fs_name[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs_name, MAX_PATH + 1))
    return std::nullopt;
  if (::_wcsicmp(fs_name, L"NTFS") != 0) return std::nullopt;
  wchar_t guid[MAX_PATH + 1] = {};
  if (!::GetVolumeNameForVolumeMountPointW(root.c_str(), guid, MAX_PATH + 1)) return std::nullopt;
  // The system ends the name with a backslash, which would address the volume's root folder
  // instead of the volume.
  std::wstring g(guid);
  while (!g.empty() && g.back() == L'\\') g.pop_back();
  if (g.empty()) return std::nullopt;
  return to_utf8(g);
}

}  // namespace qv::platform
