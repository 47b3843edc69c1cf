// Reading through handles on Windows: file information by handle (with,
// when asked, the volume's device kind for FileVersion::ends_at_size),
// SetFilePointerEx and ReadFile, and NtQueryDirectoryFile with
// FileFullDirectoryInformation for listings.
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/handle_io.h"
#include "platform/windows/nt_status-win32.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

namespace {

HANDLE raw(const FileHandle& h) { return reinterpret_cast<HANDLE>(h.native()); }

std::uint64_t filetime_u64(FILETIME ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

constexpr ULONG kFileFullDirectoryInformation = 2;

// Our own declaration: mingw's winternl.h does not carry this call.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context,
                                               PIO_STATUS_BLOCK io_status, PVOID buffer, ULONG length,
                                               ULONG information_class, BOOLEAN return_single_entry,
                                               PUNICODE_STRING file_name, BOOLEAN restart_scan);

// A failure that carries only its text.
HandleError invalid_information() { return {HandleErrorKind::io, SysError{0, "invalid directory information"}}; }

template <class T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The volume of `h` is a local disk (or a disk in memory): there the size
// is the file system's own and changes with every write. A network
// redirector may show a size cached from before the server's last write.
// Windows names the volume's device (a disk); Wine names a disk file
// system for the files of the host's local disks.
bool on_local_disk(HANDLE h) {
  IO_STATUS_BLOCK io{};
  FILE_FS_DEVICE_INFORMATION device{};
  if (::NtQueryVolumeInformationFile(h, &io, &device, sizeof device, FileFsDeviceInformation) < 0) return false;
  constexpr ULONG kRemoteDevice = 0x10;  // FILE_REMOTE_DEVICE
  const bool disk = device.DeviceType == FILE_DEVICE_DISK || device.DeviceType == FILE_DEVICE_VIRTUAL_DISK ||
                    device.DeviceType == FILE_DEVICE_DISK_FILE_SYSTEM;
  return disk && (device.Characteristics & kRemoteDevice) == 0;
}

}  // namespace

std::expected<FileVersion, SysError> query_file_version(const FileHandle& file, VersionQuery query) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(raw(file), &info)) return std::unexpected(last_error("metadata"));
  std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const bool file_itself = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  const bool ends = query == VersionQuery::with_read_end && file_itself && on_local_disk(raw(file));
  return FileVersion{size, filetime_u64(info.ftLastWriteTime), ends};
}

std::expected<std::string, SysError> read_file_range(const FileHandle& file, std::uint64_t offset,
                                                     std::uint64_t capacity_hint, std::uint64_t limit,
                                                     bool hint_is_end) {
  if (offset != 0) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(raw(file), to, nullptr, FILE_BEGIN)) return std::unexpected(last_error("seek"));
  }
  const std::size_t cap = static_cast<std::size_t>(std::min(capacity_hint, limit));
  std::string out(cap, '\0');
  std::size_t len = 0;
  const bool stop_at_hint = hint_is_end && capacity_hint <= limit;
  while (len < limit) {
    if (len == out.size()) {
      if (stop_at_hint) break;
      std::uint64_t grown = std::max<std::uint64_t>(out.size() * 2, len + 64 * 1024);
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, limit)));
    }
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - len, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(raw(file), out.data() + len, want, &got, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return std::unexpected(last_error("read"));
    }
    if (got == 0) break;
    len += got;
  }
  out.resize(len);
  return out;
}

std::expected<void, HandleError> list_folder(const FileHandle& dir, const std::function<void(DirRecord&&)>& sink) {
  constexpr ULONG kBufferBytes = 32768;
  constexpr std::size_t kHeader = 68;  // FILE_FULL_DIR_INFORMATION up to its name
  std::vector<unsigned char> buffer(kBufferBytes, 0);
  for (;;) {
    IO_STATUS_BLOCK io{};
    NTSTATUS st = NtQueryDirectoryFile(raw(dir), nullptr, nullptr, nullptr, &io, buffer.data(), kBufferBytes,
                                       kFileFullDirectoryInformation, FALSE, nullptr, FALSE);
    if (st == kStatusNoMoreFiles || st == kStatusNoSuchFile) return {};
    if (st < 0) return std::unexpected(handle_error_from_status(st, "list"));
    std::size_t filled = io.Information;
    if (filled == 0) return {};
    if (filled > kBufferBytes) return std::unexpected(invalid_information());
    std::size_t at = 0;
    for (;;) {
      std::size_t remaining = filled - at;
      if (remaining < kHeader) return std::unexpected(invalid_information());
      const unsigned char* rec = buffer.data() + at;
      auto next = load<std::uint32_t>(rec + 0);
      auto name_bytes = load<std::uint32_t>(rec + 60);
      std::size_t span = next == 0 ? remaining : next;
      if (name_bytes % 2 != 0 || span > remaining || span < kHeader + name_bytes)
        return std::unexpected(invalid_information());
      std::wstring name(name_bytes / 2, L'\0');
      std::memcpy(name.data(), rec + kHeader, name_bytes);
      if (name != L"." && name != L"..") {
        auto attrs = load<std::uint32_t>(rec + 56);
        auto last_write = load<std::int64_t>(rec + 24);
        DirRecord r;
        r.name = to_utf8(name);
        r.directory = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
        r.reparse_point = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        r.size = load<std::int64_t>(rec + 40);
        r.last_write_1601_100ns = last_write < 0 ? 0 : static_cast<std::uint64_t>(last_write);
        sink(std::move(r));
      }
      if (next == 0) break;
      at += next;
    }
  }
}

}  // namespace qv::platform
