/*
 * Lists the drive letters that Windows reports as fixed disks, and expands short names in a path
 * to their long form.
 */
#include <windows.h>

#include "platform/volume.h"

namespace qv::platform {

std::vector<FixedDrive> fixed_drive_roots() {
  std::vector<FixedDrive> out;
  DWORD mask = ::GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 is A, so a mask of 0b1100 leaves C and D to be tested.
    if ((mask & (1u << i)) == 0) continue;
    const char letter = static_cast<char>('A' + i);
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    if (::GetDriveTypeW(root) != DRIVE_FIXED) continue;
    out.push_back(FixedDrive{letter, fs::path(std::wstring(root))});
  }
  return out;
}

std::expected<fs::path, SysError> long_path_name(const fs::path& p) {
  std::wstring buf(512, L'\0');
  for (;;) {
    DWORD n = ::GetLongPathNameW(p.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(last_error("long path name"));
    // On success n leaves out the terminator, so it is below the buffer size.
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.assign(n, L'\0');  // n counts the terminator when the buffer was short
  }
}

bool is_network_mount(const fs::path&) { return false; }

}  // namespace qv::platform
