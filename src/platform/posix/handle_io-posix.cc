/*
 * Reads metadata, byte ranges and folder entries through handles that are already open; the only
 * names looked up are a folder's own entries, below that folder. The caller's descriptor stays
 * open throughout. Reads and listings move the position kept with it, so two of them on one handle
 * must not overlap.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/handle_io.h"
#include "platform/posix/fd_io-posix.h"

namespace qv::platform {

namespace {

int fd_of(const FileHandle& h) { return static_cast<int>(h.native()); }

}  // namespace

std::expected<FileVersion, SysError> query_file_version(const FileHandle& file, VersionQuery) {
  struct stat st {};
  if (::fstat(fd_of(file), &st) != 0) return std::unexpected(last_error("metadata"));
  return file_version_of(st);
}

std::expected<std::string, SysError> read_file_range(const FileHandle& file, std::uint64_t offset,
                                                     std::uint64_t capacity_hint, std::uint64_t limit,
                                                     bool hint_is_end) {
  int fd = fd_of(file);
  // Offset 0 skips the seek: reading then starts where the descriptor stands, which is the file's
  // start only if nothing has moved it.
  if (offset != 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(last_error("seek"));
  const std::size_t cap = static_cast<std::size_t>(std::min(capacity_hint, limit));
  std::string out;
  // Not zero-filled first: every byte kept is read into it.
  out.resize_and_overwrite(cap, [](char*, std::size_t n) { return n; });
  std::size_t len = 0;
  // A hint above the limit was cut to the limit, which then ends the loop by itself.
  const bool stop_at_hint = hint_is_end && capacity_hint <= limit;
  while (len < limit) {
    if (len == out.size()) {
      if (stop_at_hint) break;
      // The hint was read in full: the usual end of file is found with a
      // small read before the text grows (and is zero-filled) for more.
      char probe[512];
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, limit - len));
      ssize_t p = ::read(fd, probe, want);
      if (p == 0) break;
      if (p < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error("read"));
      }
      out.append(probe, static_cast<std::size_t>(p));
      len += static_cast<std::size_t>(p);
      if (len >= limit) break;
      // More than the hint promised: grow, never past the limit.
      std::uint64_t grown = std::max<std::uint64_t>(out.size() * 2, len + 64 * 1024);
      // With a hint of 100, a limit of 1000 and a 700-byte file, the probe brings 512 bytes, the
      // buffer grows from 612 to 1000, the next read brings 88 and the one after it finds the end.
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, limit)));
    }
    ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("read"));
    }
    len += static_cast<std::size_t>(n);
  }
  // Cuts off the tail that no read has filled.
  out.resize(len);
  return out;
}

std::expected<void, HandleError> list_folder(const FileHandle& dir, const std::function<void(DirRecord&&)>& sink) {
  // fdopendir takes the descriptor over: list a duplicate.
  int fd = ::fcntl(fd_of(dir), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(classify_open_error(last_error("list")));
  // The duplicate shares its position with `dir`; without the rewind below, a second listing would
  // start where the first ended.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    SysError e = last_error("list");
    ::close(fd);
    return std::unexpected(classify_open_error(e));
  }
  ::rewinddir(d);
  struct stat self {};
  bool have_self = ::fstat(fd, &self) == 0;
  std::expected<void, HandleError> result;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno != 0) result = std::unexpected(HandleError{HandleErrorKind::io, last_error("list")});
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since it was listed
      // Entries already handed to the sink stay delivered, so a failed listing may have been
      // partly seen.
      result = std::unexpected(classify_open_error(last_error("list")));
      break;
    }
    DirRecord r;
    r.name = std::string(name);
    r.directory = S_ISDIR(st.st_mode);
    // A folder on another device than its parent is a mount point and is flagged like a link.
    r.reparse_point = S_ISLNK(st.st_mode) || (r.directory && have_self && st.st_dev != self.st_dev);
    r.size = static_cast<std::int64_t>(st.st_size);
    r.last_write_1601_100ns = file_time_of(st.st_mtim);
    sink(std::move(r));
  }
  ::closedir(d);
  return result;
}

}  // namespace qv::platform
