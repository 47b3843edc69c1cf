// Relative opens on Windows: NtCreateFile with the folder handle as root
// directory, OBJ_DONT_REPARSE so that no reparse point on the way is
// followed, and FILE_OPEN_REPARSE_POINT so that one at the end is opened as
// itself and then refused.
#include <windows.h>
#include <winternl.h>

#include <string>

#include "platform/handle.h"
#include "platform/windows/nt_status-win32.h"

namespace qv::platform {

namespace {

HANDLE raw(const FileHandle& h) { return reinterpret_cast<HANDLE>(h.native()); }

// Translates the portable access bits one by one; a bit without a line here is dropped.
ACCESS_MASK native_access(AccessMask a) {
  ACCESS_MASK m = 0;
  if (a & kAccessReadAttributes) m |= FILE_READ_ATTRIBUTES;
  if (a & kAccessGenericRead) m |= GENERIC_READ;
  if (a & kAccessGenericWrite) m |= GENERIC_WRITE;
  if (a & kAccessDelete) m |= DELETE;
  if (a & kAccessListDirectory) m |= FILE_LIST_DIRECTORY;
  return m;
}

// A mask of 0 stays 0, which asks for exclusive use.
ULONG native_share(ShareMask s) {
  ULONG m = 0;
  if (s & kShareRead) m |= FILE_SHARE_READ;
  if (s & kShareWrite) m |= FILE_SHARE_WRITE;
  if (s & kShareDelete) m |= FILE_SHARE_DELETE;
  return m;
}

std::int64_t filetime_to_ms(FILETIME ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<std::int64_t>(u.QuadPart / 10000ULL) - 11644473600000LL;
}

}  // namespace

// Can be repeated: after the first call native_ is kInvalid and nothing is closed again.
void FileHandle::reset() {
  if (native_ != kInvalid) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = kInvalid;
}

// Opens or creates `name` below the folder `dir`. Without create_new the entry must already exist;
// with it, an existing entry is an error. `options` also fixes the expected type, so opening a
// folder as a file fails, and the reverse.
std::expected<FileHandle, HandleError> open_relative(const FileHandle& dir, const fs::path& name,
                                                     AccessMask access, Disposition disposition,
                                                     CreateOptions options, ShareMask share) {
  std::wstring object = name.native();
  // The native length is a 16-bit count of bytes, so the limit has to be checked before the cast
  // below. A name of 40000 units would need 80000 bytes and wrap to 14464.
  if (object.size() > kMaxRelativeNameUnits)
    return std::unexpected(
        HandleError{HandleErrorKind::escapes_root, SysError{ERROR_FILENAME_EXCED_RANGE, "open"}});
  // Native names know only the backslash.
  for (wchar_t& c : object)
    if (c == L'/') c = L'\\';

  UNICODE_STRING us;
  // Points into `object`, which must therefore stay alive and unchanged until NtCreateFile
  // returns. No terminator is counted: a\b has a Length of 6.
  us.Buffer = object.data();
  us.Length = static_cast<USHORT>(object.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_DONT_REPARSE, raw(dir), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const ULONG create_options =
      (options == CreateOptions::directory_file ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) |
      FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT;
  // SYNCHRONIZE is added to whatever the caller asked for because FILE_SYNCHRONOUS_IO_NONALERT
  // requires it.
  NTSTATUS st = ::NtCreateFile(&h, native_access(access) | SYNCHRONIZE, &oa, &io, nullptr,
                               FILE_ATTRIBUTE_NORMAL, native_share(share),
                               disposition == Disposition::create_new ? FILE_CREATE : FILE_OPEN,
                               create_options, nullptr, 0);
  if (st < 0) return std::unexpected(handle_error_from_status(st, "open"));
  // `out` holds the handle from here on, which is why the error returns below contain no
  // CloseHandle.
  FileHandle out(reinterpret_cast<std::intptr_t>(h));
  // FILE_CREATE succeeds only for an entry made by this very call, so there is no existing link to
  // look for.
  if (disposition == Disposition::create_new) return out;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info))
    return std::unexpected(classify_open_error(last_error("query")));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return std::unexpected(HandleError{HandleErrorKind::escapes_root, SysError{0, "reparse point"}});
  return out;
}

// Links in the middle of the path are followed here, unlike in open_relative. One at the end is
// opened as itself and not refused; query_handle_info reveals it through reparse_point.
std::expected<FileHandle, HandleError> open_by_path(const fs::path& path, AccessMask access,
                                                    ShareMask share) {
  HANDLE h = ::CreateFileW(path.c_str(), native_access(access), native_share(share), nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(classify_open_error(last_error("open")));
  return FileHandle(reinterpret_cast<std::intptr_t>(h));
}

std::expected<HandleInfo, SysError> query_handle_info(const FileHandle& h) {
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!::GetFileInformationByHandle(raw(h), &bi)) return std::unexpected(last_error("query"));
  HandleInfo info;
  const bool dir = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.reparse_point = (bi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // The directory test wins, so a junction is a directory with reparse_point set. Code that must
  // not descend into links has to check that flag, not just the kind.
  info.kind = dir ? FileKind::directory : info.reparse_point ? FileKind::symlink : FileKind::file;
  info.size = (static_cast<std::uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow;
  info.modified_ms = filetime_to_ms(bi.ftLastWriteTime);
  info.read_only = (bi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.volume = bi.dwVolumeSerialNumber;
  // The index is unique only within its volume, so compare it together with `volume` to tell
  // whether two handles name the same file.
  info.file_id = (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
  return info;
}

std::expected<fs::path, SysError> handle_final_path(const FileHandle& h) {
  std::wstring buf(512, L'\0');
  // A path of 600 units does not fit at first: the call returns 601, the buffer grows to that, and
  // the second call returns 600, now without the terminator. It loops because a rename in between
  // can lengthen the path again.
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(raw(h), buf.data(), static_cast<DWORD>(buf.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::unexpected(last_error("final path"));
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.assign(n, L'\0');  // the size needed, terminator included
  }
}

}  // namespace qv::platform
