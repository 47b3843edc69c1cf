/*
 * Implements the file layer on POSIX calls: metadata, folder creation, exclusive new files,
 * renames, recursive removal and bounded reads. Failures come back as a SysError holding errno and
 * a short step name. WriteFile owns one descriptor, with -1 meaning none. Its calls combine into a
 * durable replacement: create_new, write_all, sync and close on a temporary file, then
 * rename_replace, then sync_directory on the folder. Removal works from open folders downwards and
 * carries on after a failure, reporting the first one.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/posix/fd_io-posix.h"

namespace qv::platform {

namespace {

FileMeta meta_from_stat(const struct stat& st) {
  FileMeta m;
  if (S_ISREG(st.st_mode)) m.kind = FileKind::file;
  else if (S_ISDIR(st.st_mode)) m.kind = FileKind::directory;
  else if (S_ISLNK(st.st_mode)) m.kind = FileKind::symlink;
  else m.kind = FileKind::other;
  m.size = static_cast<std::uint64_t>(st.st_size);
  // Truncates to milliseconds: 2 s and 345678901 ns give 2345.
  m.modified_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  // Looks at the owner's write bit alone, not at whether this process could write.
  m.read_only = (st.st_mode & S_IWUSR) == 0;
  return m;
}

}  // namespace

std::expected<FileMeta, SysError> symlink_metadata(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(last_error("lstat"));
  return meta_from_stat(st);
}

std::expected<FileMeta, SysError> symlink_metadata_of_text(std::string_view text) {
  // lstat needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  struct stat st {};
  if (::lstat(copy.c_str(), &st) != 0) return std::unexpected(last_error("lstat"));
  return meta_from_stat(st);
}

std::expected<FileMeta, SysError> metadata(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(last_error("stat"));
  return meta_from_stat(st);
}

std::expected<FileStamp, SysError> file_stamp(const fs::path& p) {
  struct statx st {};
  // statx is used because struct stat has no creation time on Linux.
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_MTIME | STATX_BTIME | STATX_SIZE, &st) != 0)
    return std::unexpected(last_error("statx"));
  auto ns = [](const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  FileStamp stamp{ns(st.stx_mtime), std::nullopt, st.stx_size};
  // The returned mask says which fields the file system really supplied; without this test a
  // missing creation time would pass for 1970.
  if (st.stx_mask & STATX_BTIME) stamp.created_ns = ns(st.stx_btime);
  return stamp;
}

// ENOTDIR arises when a parent in the path is a plain file, so nothing can exist at that path
// either.
bool is_not_found(const SysError& e) { return e.code == ENOENT || e.code == ENOTDIR; }

std::expected<fs::path, SysError> canonical(const fs::path& p) {
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) return std::unexpected(last_error("realpath"));
  return fs::path(r.get());
}

std::expected<void, SysError> create_directories(const fs::path& p) {
  if (p.empty()) return {};
  struct stat st {};
  // stat follows links, so a link to a folder counts as an existing folder.
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(error_from_code(EEXIST, "mkdir"));
  }
  // Parents come first. The comparison ends the recursion at "/", which is its own parent.
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto r = platform::create_directories(p.parent_path()); !r) return r;
  }
  // EEXIST is accepted because another process may create the folder after the stat above.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error("mkdir"));
  return {};
}

// The source gives up its descriptor, so that only one object closes it.
WriteFile::WriteFile(WriteFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

WriteFile& WriteFile::operator=(WriteFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

WriteFile::~WriteFile() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

std::expected<WriteFile, SysError> WriteFile::create_new(const fs::path& p) {
  // O_EXCL makes the open fail if the name exists in whatever form, even as a dangling link; the
  // new file is accessible to its owner alone.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(last_error("create"));
  WriteFile f;
  f.fd_ = fd;
  return f;
}

std::expected<void, SysError> WriteFile::write_all(std::string_view bytes) {
  return write_all_fd(static_cast<int>(fd_), bytes);
}

// Has to succeed before rename_replace if the new content must survive a crash under the final
// name.
std::expected<void, SysError> WriteFile::sync() {
  if (::fsync(static_cast<int>(fd_)) != 0) return std::unexpected(last_error("fsync"));
  return {};
}

std::expected<void, SysError> WriteFile::close() {
  int fd = static_cast<int>(fd_);
  // Cleared before the close, so the destructor cannot close the same number again, by then
  // perhaps reused. A second call does nothing and succeeds. EINTR counts as success, since Linux
  // has released the descriptor by then.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error("close"));
  return {};
}

bool WriteFile::is_open() const { return fd_ >= 0; }

// Replaces an existing target in one step; both paths must be on the same file system, otherwise
// rename fails with EXDEV.
std::expected<void, SysError> rename_replace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error("rename"));
  return {};
}

std::expected<void, SysError> sync_directory(const fs::path& dir) {
  // An empty path means the current folder, as the parent path of a bare file name is empty.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error("open folder"));
  int rc = ::fsync(fd);
  // Saved at once, because the close below may overwrite errno.
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself has happened.
  if (rc != 0 && err != EINVAL && err != EROFS) return std::unexpected(error_from_code(err, "fsync folder"));
  return {};
}

std::expected<void, SysError> remove_file(const fs::path& p) {
  if (::unlink(p.c_str()) != 0) return std::unexpected(last_error("remove"));
  return {};
}

namespace {

// Reads errno, so it must directly follow the failed call. Later failures are dropped: they are
// often consequences, like ENOTEMPTY after a file that could not be removed. ENOENT is no failure,
// as the entry is already gone.
void note_failure(std::optional<SysError>& first, const char* what) {
  if (!first && errno != ENOENT) first = last_error(what);
}

// Empties the folder open as `dirfd` (taken over and closed). Every step
// is relative to an open folder and never follows a link, so a folder
// swapped for a link meanwhile makes the open fail instead of leading out.
void remove_below(int dirfd, std::optional<SysError>& first) {
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    note_failure(first, "opendir");
    ::close(dirfd);
    return;
  }
  // Names are gathered before anything is deleted, because changing a folder during readdir can
  // leave the listing unreliable.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // The stream now owns the descriptor; it stays usable until closedir.
  const int fd = ::dirfd(d);
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      note_failure(first, "lstat");
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) note_failure(first, "open");
      else remove_below(sub, first);
      // Tried even if emptying the folder failed; note_failure keeps the earlier cause.
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) note_failure(first, "rmdir");
    } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
      note_failure(first, "remove");
    }
  }
  ::closedir(d);
}

}  // namespace

std::expected<void, SysError> remove_tree(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    // A tree that does not exist counts as removed.
    if (errno == ENOENT) return {};
    return std::unexpected(last_error("lstat"));
  }
  // lstat does not follow links, so a link to a folder is unlinked itself and its target stays.
  if (!S_ISDIR(st.st_mode)) return remove_file(p);
  std::optional<SysError> first;
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) note_failure(first, "open");
  else remove_below(fd, first);
  if (::rmdir(p.c_str()) != 0) note_failure(first, "rmdir");
  if (first) return std::unexpected(*first);
  return {};
}

std::expected<std::string, SysError> read_file(const fs::path& p, std::uint64_t max_bytes) {
  // Non-blocking, so that a FIFO planted in place of the file cannot hang
  // the open; anything but a regular file is refused before a read.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_error("open"));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Captured before the close, which could change errno.
    auto e = last_error("fstat");
    ::close(fd);
    return std::unexpected(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? error_from_code(EISDIR, "read")
                                               : error_from_code(EINVAL, "not a regular file"));
  }
  // Refuses early, before any data is read; a file of exactly max_bytes is allowed.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::unexpected(error_from_code(EFBIG, "read"));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = last_error("read");
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    // Checked again on the real data, since a file may grow after fstat, and files in /proc often
    // report size 0.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected(error_from_code(EFBIG, "read"));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, SysError> make_private(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(last_error("lstat"));
  if (S_ISLNK(st.st_mode)) return std::unexpected(error_from_code(ELOOP, "chmod"));
  // Folders need the execute bit to be entered, hence 0700 for them and 0600 otherwise.
  mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
  if (::chmod(p.c_str(), mode) != 0) return std::unexpected(last_error("chmod"));
  return {};
}

}  // namespace qv::platform
