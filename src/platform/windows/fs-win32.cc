/*
 * Path-based file operations over Win32: metadata, canonical paths, folder creation, whole-file
 * reads, exclusive creation through WriteFile, replacing renames and recursive deletion. Win32
 * failures come back as a SysError built from the thread's last error, which is why it is captured
 * before a handle is closed. A new file from create_new is opened without sharing, so it has to be
 * closed before rename_replace can move it by path. remove_tree hands over to remove_entry, which
 * recurses and keeps the first failure.
 */
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/windows/write_all-win32.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

namespace {

// The division drops whatever is below a millisecond, and the constant is the gap between the two
// epochs. A FILETIME of 116444736000000000 becomes 11644473600000 and then 0; earlier times come
// out negative.
std::int64_t filetime_to_ms(FILETIME ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // 100 ns ticks since 1601 -> ms since 1970.
  return static_cast<std::int64_t>(u.QuadPart / 10000ULL) - 11644473600000LL;
}

// `follow` decides whether a link at the end of the path is resolved or described itself. Links
// earlier in the path are resolved either way.
std::expected<FileMeta, SysError> meta(const wchar_t* p, bool follow) {
  // Without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW refuses to open a folder.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = ::CreateFileW(p, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error("open"));
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = ::GetFileInformationByHandle(h, &info);
  // Taken before CloseHandle, which may replace the thread's last error.
  SysError err = ok ? SysError{} : last_error("query");
  ::CloseHandle(h);
  if (!ok) return std::unexpected(err);
  FileMeta m;
  // The reparse test comes first because a junction or a folder link carries the directory
  // attribute too, and must count as a link when not followed.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT && !follow) m.kind = FileKind::symlink;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) m.kind = FileKind::directory;
  else m.kind = FileKind::file;
  // A high half of 1 and a low half of 5 make 4294967301 bytes.
  m.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  m.modified_ms = filetime_to_ms(info.ftLastWriteTime);
  m.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return m;
}

}  // namespace

std::expected<FileMeta, SysError> symlink_metadata(const fs::path& p) { return meta(p.c_str(), false); }
std::expected<FileMeta, SysError> symlink_metadata_of_text(std::string_view text) {
  return meta(to_wide(text).c_str(), false);
}
std::expected<FileMeta, SysError> metadata(const fs::path& p) { return meta(p.c_str(), true); }

// Queries by path without holding a handle, and describes a link itself rather than its target.
std::expected<FileStamp, SysError> file_stamp(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return std::unexpected(last_error("stat"));
  // FILETIME counts 100 ns steps since 1601.
  constexpr std::int64_t kFrom1601 = 116444736000000000LL;
  auto ns = [](const FILETIME& t) {
    const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                                         t.dwLowDateTime);
    // A time 10 ticks after the start of 1970 gives 1000 ns.
    return (ticks - kFrom1601) * 100;
  };
  FileStamp stamp{ns(data.ftLastWriteTime), ns(data.ftCreationTime),
                  (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
  return stamp;
}

// The first code means the last name is missing, the second that a folder on the way to it is.
bool is_not_found(const SysError& e) {
  return e.code == ERROR_FILE_NOT_FOUND || e.code == ERROR_PATH_NOT_FOUND;
}

std::expected<fs::path, SysError> canonical(const fs::path& p) {
  // Zero access rights suffice to ask for the name, so the caller needs no permission to read the
  // contents.
  HANDLE h = ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error("open"));
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED);
  SysError err = n == 0 ? last_error("final path") : SysError{};
  ::CloseHandle(h);
  if (n == 0 || n >= buf.size()) return std::unexpected(err);
  buf.resize(n);
  return fs::path(buf);
}

// Creates missing parents first, by recursion. A folder that already exists is success; an
// existing file in its place is an error.
std::expected<void, SysError> create_directories(const fs::path& p) {
  if (p.empty()) return {};
  DWORD attrs = ::GetFileAttributesW(p.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return std::unexpected(SysError{ERROR_ALREADY_EXISTS, "mkdir"});
  }
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto r = platform::create_directories(p.parent_path()); !r) return r;
  }
  if (!::CreateDirectoryW(p.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return std::unexpected(last_error("mkdir"));
  return {};
}

WriteFile::WriteFile(WriteFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

// Closes the handle held so far before taking the other's. The source is left at -1, so its
// destructor closes nothing.
WriteFile& WriteFile::operator=(WriteFile&& o) noexcept {
  if (this != &o) {
    if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

WriteFile::~WriteFile() {
  if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

std::expected<WriteFile, SysError> WriteFile::create_new(const fs::path& p) {
  // CREATE_NEW fails if the name is taken, so an existing file is never overwritten. Share mode 0
  // keeps others from opening the file until it is closed.
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error("create"));
  WriteFile f;
  f.fd_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

std::expected<void, SysError> WriteFile::write_all(std::string_view bytes) {
  return write_all_handle(reinterpret_cast<HANDLE>(fd_), bytes);
}

std::expected<void, SysError> WriteFile::sync() {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(fd_))) return std::unexpected(last_error("flush"));
  return {};
}

std::expected<void, SysError> WriteFile::close() {
  HANDLE h = reinterpret_cast<HANDLE>(fd_);
  // Cleared before the attempt, so a failed close is not repeated by the destructor. Closing twice
  // is harmless: the second call finds -1 and reports success.
  fd_ = -1;
  if (h != reinterpret_cast<HANDLE>(-1) && !::CloseHandle(h)) return std::unexpected(last_error("close"));
  return {};
}

bool WriteFile::is_open() const { return fd_ != -1; }

std::expected<void, SysError> rename_replace(const fs::path& from, const fs::path& to) {
  // MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails instead of turning into
  // a copy.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(last_error("rename"));
  return {};
}

std::expected<void, SysError> sync_directory(const fs::path&) { return {}; }

std::expected<void, SysError> remove_file(const fs::path& p) {
  if (!::DeleteFileW(p.c_str())) return std::unexpected(last_error("remove"));
  return {};
}

namespace {

// Call this directly after the failing Win32 call, while its code is still the last error. An
// entry that has already vanished is no failure, and later failures do not displace the first.
void note_failure(std::optional<SysError>& first, const char* what) {
  const DWORD code = ::GetLastError();
  if (!first && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) first = last_error(what);
}

// Opens `p` itself (a reparse point is opened, not followed), without
// sharing delete access, so nobody can rename or swap it while it is held;
// its children are therefore reached through a fixed chain of folders.
// The entry is deleted when the handle closes.
void remove_entry(const fs::path& p, std::optional<SysError>& first) {
  HANDLE h = ::CreateFileW(p.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    note_failure(first, "open");
    return;
  }
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    note_failure(first, "query");
    ::CloseHandle(h);
    return;
  }
  const DWORD attrs = basic.FileAttributes;
  // Only a real folder is listed. A link or junction is removed as an entry, leaving the contents
  // of its target alone.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // The names are gathered in full before anything is deleted, so deletions cannot disturb the
    // listing.
    std::vector<std::wstring> names;
    alignas(8) unsigned char buf[16 * 1024];
    FILE_INFO_BY_HANDLE_CLASS cls = FileFullDirectoryRestartInfo;
    while (::GetFileInformationByHandleEx(h, cls, buf, sizeof buf)) {
      // The first call restarts the scan; later ones must continue it, or the same entries would
      // be returned endlessly.
      cls = FileFullDirectoryInfo;
      for (auto* e = reinterpret_cast<FILE_FULL_DIR_INFO*>(buf);;
           e = reinterpret_cast<FILE_FULL_DIR_INFO*>(reinterpret_cast<unsigned char*>(e) + e->NextEntryOffset)) {
        // FileNameLength counts bytes and the name has no terminator.
        std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") names.push_back(std::move(name));
        if (e->NextEntryOffset == 0) break;
      }
    }
    if (::GetLastError() != ERROR_NO_MORE_FILES) note_failure(first, "list");
    // Children go first because Windows refuses to delete a folder that still has entries. A
    // child's failure is noted and its siblings are still tried.
    for (const std::wstring& name : names) remove_entry(p / name, first);
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO writable = basic;
    // An attribute value of 0 means "leave unchanged" to this call, so a file that was merely
    // read-only gets FILE_ATTRIBUTE_NORMAL. The attribute must go because it blocks the deletion
    // below.
    writable.FileAttributes = (attrs & ~FILE_ATTRIBUTE_READONLY) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(h, FileBasicInfo, &writable, sizeof writable);
  }
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) note_failure(first, "remove");
  ::CloseHandle(h);
}

}  // namespace

// Removes as much as it can and then reports the first failure, so an error may leave a partly
// deleted tree. A path that does not exist is success.
std::expected<void, SysError> remove_tree(const fs::path& p) {
  std::optional<SysError> first;
  remove_entry(p, first);
  if (first) return std::unexpected(*first);
  return {};
}

std::expected<std::string, SysError> read_file(const fs::path& p, std::uint64_t max_bytes) {
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error("open"));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) {
    auto e = last_error("size");
    ::CloseHandle(h);
    return std::unexpected(e);
  }
  // Checked before the buffer is allocated; a file of exactly max_bytes is accepted.
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    ::CloseHandle(h);
    return std::unexpected(SysError{ERROR_FILE_TOO_LARGE, "read"});
  }
  std::string out(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    DWORD n = 0;
    if (!::ReadFile(h, out.data() + done, static_cast<DWORD>(out.size() - done), &n, nullptr)) {
      auto e = last_error("read");
      ::CloseHandle(h);
      return std::unexpected(e);
    }
    // The file became shorter after its size was taken; the result is cut to what was read. Bytes
    // appended in the meantime are not picked up.
    if (n == 0) break;
    done += n;
  }
  out.resize(done);
  ::CloseHandle(h);
  return out;
}

std::expected<void, SysError> make_private(const fs::path&) { return {}; }

}  // namespace qv::platform
