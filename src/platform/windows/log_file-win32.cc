/*
 * Opens log files for positioned reading or for appending, and refuses links and directories. Both
 * classes get their handle from open_regular and keep it as an integer in fd_, where -1 means
 * none. Moving passes ownership on, and the destructor closes what is left.
 */
#include <windows.h>

#include "platform/fs.h"
#include "platform/windows/write_all-win32.h"

namespace qv::platform {

namespace {

// FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point itself instead of its
// target; it and a directory are then refused, so a log is only ever read
// or written as the plain file named.
std::expected<HANDLE, SysError> open_regular(const fs::path& p, DWORD access, DWORD disposition) {
  // Attribute access is added because append access alone would not allow the query below. Sharing
  // delete lets others rename or remove the log while it is open.
  HANDLE h = ::CreateFileW(p.c_str(), access | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error("open"));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    // Taken before CloseHandle, which may change the last error.
    auto e = last_error("query");
    ::CloseHandle(h);
    return std::unexpected(e);
  }
  // ERROR_DIRECTORY_NOT_SUPPORTED, missing from the mingw headers.
  constexpr DWORD kErrorDirectoryNotSupported = 336;
  DWORD refused = 0;
  // Tested first because a directory junction has both attributes and should be reported as a
  // link.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) refused = ERROR_CANT_ACCESS_FILE;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) refused = kErrorDirectoryNotSupported;
  if (refused != 0) {
    ::CloseHandle(h);
    return std::unexpected(SysError{static_cast<int>(refused), "open"});
  }
  return h;
}

std::expected<std::uint64_t, SysError> handle_size(std::intptr_t fd) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(fd), &size)) return std::unexpected(last_error("size"));
  return static_cast<std::uint64_t>(size.QuadPart);
}

void close_handle(std::intptr_t& fd) {
  // -1 is INVALID_HANDLE_VALUE as an integer. Resetting it makes a second close do nothing.
  if (fd != -1) ::CloseHandle(reinterpret_cast<HANDLE>(fd));
  fd = -1;
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& o) noexcept {
  // Without this test, self-assignment would close the handle and then lose it.
  if (this != &o) {
    close_handle(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}
ReadOnlyFile::~ReadOnlyFile() { close_handle(fd_); }

std::expected<ReadOnlyFile, SysError> ReadOnlyFile::open_no_follow(const fs::path& p) {
  auto h = open_regular(p, GENERIC_READ, OPEN_EXISTING);
  if (!h) return std::unexpected(h.error());
  ReadOnlyFile f;
  f.fd_ = reinterpret_cast<std::intptr_t>(*h);
  return f;
}

std::expected<std::uint64_t, SysError> ReadOnlyFile::size() const { return handle_size(fd_); }

// Fills all n bytes or fails; on failure, out may already hold part of the data. The offset
// travels with each read, so no earlier file position matters.
std::expected<void, SysError> ReadOnlyFile::read_exact_at(std::uint64_t offset, char* out,
                                                          std::size_t n) const {
  while (n > 0) {
    OVERLAPPED at{};
    // The 64-bit offset is split in two: 0x100000005 gives OffsetHigh 1 and Offset 5.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // ReadFile takes a 32-bit count, so a pass asks for at most 1 GiB; 3 GiB needs at least three
    // passes.
    DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(fd_), out, want, &got, &at)) {
      // Running out of file is no system failure, so it carries code 0, as does a zero-byte read
      // below.
      if (::GetLastError() == ERROR_HANDLE_EOF) return std::unexpected(SysError{0, "failed to fill whole buffer"});
      return std::unexpected(last_error("read"));
    }
    if (got == 0) return std::unexpected(SysError{0, "failed to fill whole buffer"});
    out += got;
    offset += got;
    n -= got;
  }
  return {};
}

AppendFile::AppendFile(AppendFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
  if (this != &o) {
    close_handle(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}
AppendFile::~AppendFile() { close_handle(fd_); }

std::expected<AppendFile, SysError> AppendFile::open_no_follow(const fs::path& p) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
  auto h = open_regular(p, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
  if (!h) return std::unexpected(h.error());
  AppendFile f;
  f.fd_ = reinterpret_cast<std::intptr_t>(*h);
  return f;
}

std::expected<std::uint64_t, SysError> AppendFile::size() const { return handle_size(fd_); }

// Gives no answer on Windows, whatever the path, so callers must cope with an empty result.
std::optional<std::uint64_t> AppendFile::size_if_still_at(const fs::path&) const { return std::nullopt; }

std::expected<void, SysError> AppendFile::write_all(std::string_view bytes, std::size_t* written) {
  return write_all_handle(reinterpret_cast<HANDLE>(fd_), bytes, written);
}

}  // namespace qv::platform
