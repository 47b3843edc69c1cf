/*
 * Opens regular files without following a final link, for positioned reads (ReadOnlyFile) or for
 * appending (AppendFile). Both go through open_regular and then own the descriptor: a move leaves
 * -1 behind, and the destructor closes what is left. AppendFile also remembers the device and
 * inode it opened, so that a caller can later ask whether a path still names that same file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/posix/fd_io-posix.h"

namespace qv::platform {

namespace {

// O_NOFOLLOW refuses a link as the final component (ELOOP); O_NONBLOCK
// keeps a planted FIFO from hanging the open. Anything that is not a
// regular file is then refused.
std::expected<int, SysError> open_regular(const fs::path& p, int flags, const char* what,
                                          struct stat* opened = nullptr) {
  int fd = ::open(p.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error(what));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Taken before close, which may overwrite errno.
    auto e = last_error("fstat");
    ::close(fd);
    return std::unexpected(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(error_from_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, what));
  }
  int fl = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was wanted for the open alone; a failure to clear it is ignored.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (opened) *opened = st;
  return fd;
}

std::expected<std::uint64_t, SysError> fd_size(std::intptr_t fd) {
  struct stat st {};
  if (::fstat(static_cast<int>(fd), &st) != 0) return std::unexpected(last_error("fstat"));
  return static_cast<std::uint64_t>(st.st_size);
}

void close_fd(std::intptr_t& fd) {
  if (fd >= 0) ::close(static_cast<int>(fd));
  fd = -1;
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& o) noexcept {
  // Without this test a self-move would close the descriptor and then lose it.
  if (this != &o) {
    close_fd(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}
ReadOnlyFile::~ReadOnlyFile() { close_fd(fd_); }

std::expected<ReadOnlyFile, SysError> ReadOnlyFile::open_no_follow(const fs::path& p) {
  auto fd = open_regular(p, O_RDONLY, "open");
  if (!fd) return std::unexpected(fd.error());
  ReadOnlyFile f;
  f.fd_ = *fd;
  return f;
}

std::expected<std::uint64_t, SysError> ReadOnlyFile::size() const { return fd_size(fd_); }

std::expected<void, SysError> ReadOnlyFile::read_exact_at(std::uint64_t offset, char* out,
                                                          std::size_t n) const {
  // pread may return less than asked, so each pass moves on by what it got: for 100 bytes at
  // offset 40, a first read of 60 leaves 40 to read at offset 100.
  while (n > 0) {
    ssize_t got = ::pread(static_cast<int>(fd_), out, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("read"));
    }
    // End of file before n bytes is an error with code 0, since no system call failed; out may
    // already be partly filled.
    if (got == 0) return std::unexpected(SysError{0, "failed to fill whole buffer"});
    out += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

AppendFile::AppendFile(AppendFile&& o) noexcept : fd_(o.fd_), device_(o.device_), inode_(o.inode_) { o.fd_ = -1; }
AppendFile& AppendFile::operator=(AppendFile&& o) noexcept {
  if (this != &o) {
    close_fd(fd_);
    fd_ = o.fd_;
    device_ = o.device_;
    inode_ = o.inode_;
    o.fd_ = -1;
  }
  return *this;
}
AppendFile::~AppendFile() { close_fd(fd_); }

std::expected<AppendFile, SysError> AppendFile::open_no_follow(const fs::path& p) {
  struct stat st {};
  auto fd = open_regular(p, O_WRONLY | O_APPEND | O_CREAT, "open", &st);
  if (!fd) return std::unexpected(fd.error());
  AppendFile f;
  f.fd_ = *fd;
  f.device_ = static_cast<std::uint64_t>(st.st_dev);
  f.inode_ = static_cast<std::uint64_t>(st.st_ino);
  return f;
}

// Compares the path's present device and inode with those of the open file. After a rename or
// replacement they differ and the result is empty, even though the descriptor still works. A
// missing path, a link or any lstat failure also gives an empty result.
std::optional<std::uint64_t> AppendFile::size_if_still_at(const fs::path& p) const {
  if (fd_ < 0) return std::nullopt;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_dev) != device_ || static_cast<std::uint64_t>(st.st_ino) != inode_)
    return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::uint64_t, SysError> AppendFile::size() const { return fd_size(fd_); }

std::expected<void, SysError> AppendFile::write_all(std::string_view bytes, std::size_t* written) {
  return write_all_fd(static_cast<int>(fd_), bytes, written);
}

}  // namespace qv::platform
