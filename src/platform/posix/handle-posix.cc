// Relative opens on Linux: openat2 (glibc 2.36 has no wrapper) confined
// below the starting folder, never following a link.
#include <fcntl.h>
#include <linux/openat2.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/handle.h"
#include "platform/posix/fd_io-posix.h"

namespace qv::platform {

namespace {

constexpr std::uint64_t kResolveConfined =
    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// Files and folders the agent creates get the user's usual modes.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewFolderMode = 0777;

int openat2_resolving(int dirfd, const char* name, std::uint64_t flags, mode_t mode, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = flags;
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = resolve;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR) return -1;
  }
}

int openat2_confined(int dirfd, const char* name, std::uint64_t flags, mode_t mode) {
  return openat2_resolving(dirfd, name, flags, mode, kResolveConfined);
}

// The whole of an absolute path, no link anywhere. Without O_NOFOLLOW a
// link in the last place is refused like any other (ELOOP), also as O_PATH.
int open_absolute_without_links(const fs::path& path, std::uint64_t flags) {
  if (!path.is_absolute()) {
    errno = EINVAL;
    return -1;
  }
  return openat2_resolving(AT_FDCWD, path.c_str(), flags, 0, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
}

// The status mapping of a confined open.
HandleError open_error(int err, const char* what) {
  SysError e = error_from_code(err, what);
  switch (err) {
    case ELOOP:
    case EXDEV: return {HandleErrorKind::escapes_root, e};
    // openat2 asks for a retry when a rename raced with the walk.
    case EAGAIN: return {HandleErrorKind::changed, e};
    default: return classify_open_error(e);
  }
}

// openat2's flag that refuses every kind but a regular file before the
// object is opened (its driver, or a FIFO's open, is never reached), with
// EFTYPE. Kernels that lack it refuse the unknown flag with EINVAL. Values
// of the kernel's interface; the C library's headers do not have them yet.
constexpr std::uint64_t kOpenRegularOnly = std::uint64_t{1} << 32;
constexpr int kErrNotRegular = 134;  // EFTYPE

// Asked once: "/" is a folder, so a kernel that knows the flag answers
// EFTYPE, one that does not EINVAL.
bool ask_open_refuses_other_kinds() {
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC | kOpenRegularOnly;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));  // the flag did nothing
    return false;
  }
  return errno == kErrNotRegular;
}

bool wants_data(AccessMask access) {
  return (access & (kAccessGenericRead | kAccessGenericWrite | kAccessListDirectory)) != 0;
}

int data_flags(AccessMask access) {
  bool r = (access & (kAccessGenericRead | kAccessListDirectory)) != 0;
  bool w = (access & kAccessGenericWrite) != 0;
  return r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
}

std::expected<struct stat, SysError> stat_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error("fstat"));
  return st;
}

// A mount's identity that the kernel never gives to another mount (Linux
// 6.8 on); older kernels leave it out of the answer.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

// True for the file systems whose reads of a regular file end exactly at
// its size, which every growth changes: local disks and memory. FUSE,
// network and pseudo file systems (whose sizes may be stale, or not the
// length at all) are not among them, nor is anything unknown.
bool reads_end_at_size(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
  }
}

// Whether reads of the open regular file `fd` on the mount `mount_id`
// (a unique one) end at its size. A mount keeps its file system for life
// and its unique id is never reused, so each thread remembers the answer
// of the last few mounts it saw and asks the system only for a new one.
bool mount_reads_end_at_size(int fd, std::uint64_t mount_id) {
  struct Seen {
    std::uint64_t mount = 0;
    bool ends = false;
  };
  thread_local std::array<Seen, 8> seen{};
  thread_local std::size_t next = 0;
  for (const Seen& s : seen)
    if (s.mount == mount_id) return s.ends;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const bool ends = reads_end_at_size(fs);
  seen[next] = Seen{mount_id, ends};
  next = (next + 1) % seen.size();
  return ends;
}

// The metadata of an open file for a read: its kind, its version, and
// whether its reads end at its size (FileVersion::ends_at_size).
struct OpenedFile {
  mode_t mode = 0;
  FileVersion version;
};
std::expected<OpenedFile, SysError> stat_opened_file(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID_UNIQUE, &sx) != 0)
    return std::unexpected(last_error("fstat"));
  OpenedFile f;
  f.mode = sx.stx_mode;
  struct timespec mtime {};
  mtime.tv_sec = static_cast<time_t>(sx.stx_mtime.tv_sec);
  mtime.tv_nsec = static_cast<long>(sx.stx_mtime.tv_nsec);
  f.version.size = sx.stx_size;
  f.version.last_write_1601_100ns = file_time_of(mtime);
  f.version.ends_at_size =
      S_ISREG(sx.stx_mode) && (sx.stx_mask & STATX_MNT_ID_UNIQUE) != 0 && mount_reads_end_at_size(fd, sx.stx_mnt_id);
  return f;
}

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Turns an O_PATH descriptor of an object already checked into one that
// can read or write it. The /proc link reopens the very object the O_PATH
// descriptor holds, whatever happened to its name meanwhile.
std::expected<FileHandle, HandleError> reopen_for_data(FileHandle path_handle,
                                                       const struct stat& st, AccessMask access) {
  if (!wants_data(access)) return path_handle;
  int flags = O_CLOEXEC | O_NOCTTY;
  if (S_ISDIR(st.st_mode)) {
    if (access & kAccessGenericWrite) return std::unexpected(open_error(EISDIR, "open"));
    flags |= O_RDONLY | O_DIRECTORY;
  } else if (S_ISREG(st.st_mode)) {
    flags |= data_flags(access);
  } else {
    // A FIFO would block the caller; a device could do anything.
    return std::unexpected(HandleError{HandleErrorKind::is_a_directory,
                                       error_from_code(EINVAL, "not a regular file")});
  }
  const std::string link = proc_fd_path(static_cast<int>(path_handle.native()));
  int fd;
  do {
    fd = ::open(link.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(open_error(errno, "reopen"));
  return FileHandle(fd);
}

// Checks an existing object opened as O_PATH against the caller's options.
std::expected<FileHandle, HandleError> check_and_reopen(FileHandle h, CreateOptions options,
                                                        AccessMask access) {
  auto st = stat_fd(static_cast<int>(h.native()));
  if (!st) return std::unexpected(HandleError{HandleErrorKind::io, st.error()});
  if (S_ISLNK(st->st_mode))
    return std::unexpected(HandleError{HandleErrorKind::escapes_root, error_from_code(ELOOP, "open")});
  if (options == CreateOptions::directory_file && !S_ISDIR(st->st_mode))
    return std::unexpected(open_error(ENOTDIR, "open"));
  if (options == CreateOptions::non_directory_file && !S_ISREG(st->st_mode))
    return std::unexpected(HandleError{HandleErrorKind::is_a_directory,
                                       error_from_code(S_ISDIR(st->st_mode) ? EISDIR : EINVAL,
                                                       "open")});
  return reopen_for_data(std::move(h), *st, access);
}

std::expected<FileHandle, HandleError> create_folder(int dirfd, const std::string& name,
                                                     AccessMask access) {
  // mkdirat follows links in every component but the last, so the parent is
  // opened confined first and the new name is made below it.
  std::string parent_name, leaf = name;
  while (leaf.size() > 1 && leaf.back() == '/') leaf.pop_back();
  if (auto slash = leaf.rfind('/'); slash != std::string::npos) {
    parent_name = leaf.substr(0, slash);
    leaf = leaf.substr(slash + 1);
  }
  FileHandle parent;
  int parent_fd = dirfd;
  if (!parent_name.empty()) {
    int fd = openat2_confined(dirfd, parent_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(open_error(errno, "open"));
    parent = FileHandle(fd);
    parent_fd = fd;
  }
  if (::mkdirat(parent_fd, leaf.c_str(), kNewFolderMode) != 0)
    return std::unexpected(open_error(errno, "mkdir"));
  int fd = openat2_confined(parent_fd, leaf.c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(open_error(errno, "open"));
  auto st = stat_fd(fd);
  if (!st) {
    ::close(fd);
    return std::unexpected(HandleError{HandleErrorKind::io, st.error()});
  }
  return reopen_for_data(FileHandle(fd), *st, access);
}

}  // namespace

void FileHandle::reset() {
  if (native_ != kInvalid) ::close(static_cast<int>(native_));
  native_ = kInvalid;
}

std::expected<FileHandle, HandleError> open_relative(const FileHandle& dir, const fs::path& name,
                                                     AccessMask access, Disposition disposition,
                                                     CreateOptions options, ShareMask) {
  const std::string& text = name.native();
  if (text.size() > kMaxRelativeNameUnits)
    return std::unexpected(HandleError{HandleErrorKind::escapes_root,
                                       error_from_code(ENAMETOOLONG, "open")});
  const int dirfd = static_cast<int>(dir.native());
  const std::string rel = text.empty() ? std::string(".") : text;

  if (disposition == Disposition::create_new) {
    if (options == CreateOptions::directory_file) return create_folder(dirfd, rel, access);
    int fd = openat2_confined(dirfd, rel.c_str(),
                              O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | data_flags(access),
                              kNewFileMode);
    if (fd < 0) return std::unexpected(open_error(errno, "create"));
    return FileHandle(fd);
  }

  // No O_DIRECTORY here: a link in the last place must read as a link
  // (EscapesRoot), not as "not a directory"; the kind is checked after.
  int fd = openat2_confined(dirfd, rel.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(open_error(errno, "open"));
  return check_and_reopen(FileHandle(fd), options, access);
}

std::expected<FileHandle, HandleError> open_by_path(const fs::path& path, AccessMask access,
                                                    ShareMask) {
  int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(classify_open_error(last_error("open")));
  FileHandle h(fd);
  auto st = stat_fd(fd);
  if (!st) return std::unexpected(HandleError{HandleErrorKind::io, st.error()});
  // A link is handed back as itself: the caller's identity check refuses it.
  if (S_ISLNK(st->st_mode)) return h;
  return reopen_for_data(std::move(h), *st, access);
}

std::expected<HandleInfo, HandleError> lookup_without_links(const fs::path& path) {
  int fd = open_absolute_without_links(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return std::unexpected(open_error(errno, "open"));
  FileHandle h(fd);
  auto info = query_handle_info(h);
  LookupCloses::close_or_keep(std::move(h));
  if (!info) return std::unexpected(HandleError{HandleErrorKind::io, info.error()});
  return *info;
}

std::expected<FileHandle, HandleError> open_without_links(const fs::path& path, AccessMask access,
                                                          CreateOptions options, FileVersion* version) {
  if (options == CreateOptions::directory_file) {
    if (access & kAccessGenericWrite) return std::unexpected(open_error(EISDIR, "open"));
    // O_DIRECTORY refuses anything but a folder before opening it.
    const int mode = wants_data(access) ? O_RDONLY : O_PATH;
    int fd = open_absolute_without_links(path, mode | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(open_error(errno, "open"));
    return FileHandle(fd);
  }
  // Where the open can refuse other kinds before opening, nothing but a
  // regular file is ever opened here; elsewhere the kind check below
  // closes what a swap put in place meanwhile (non-blocking: a FIFO
  // cannot block the open).
  static const std::uint64_t regular_only = open_refuses_other_kinds() ? kOpenRegularOnly : 0;
  int fd = open_absolute_without_links(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | regular_only);
  if (fd < 0) {
    if (errno == kErrNotRegular)
      return std::unexpected(HandleError{HandleErrorKind::is_a_directory,
                                         error_from_code(EINVAL, "not a regular file")});
    return std::unexpected(open_error(errno, "open"));
  }
  FileHandle h(fd);
  auto st = stat_opened_file(fd);
  if (!st) return std::unexpected(HandleError{HandleErrorKind::io, st.error()});
  if (!S_ISREG(st->mode))
    return std::unexpected(HandleError{HandleErrorKind::is_a_directory,
                                       error_from_code(S_ISDIR(st->mode) ? EISDIR : EINVAL, "open")});
  if (version) *version = st->version;
  return h;
}

bool open_refuses_other_kinds() {
  static const bool refuses = ask_open_refuses_other_kinds();
  return refuses;
}

std::expected<HandleInfo, SysError> query_handle_info(const FileHandle& h) {
  auto st = stat_fd(static_cast<int>(h.native()));
  if (!st) return std::unexpected(st.error());
  HandleInfo info;
  if (S_ISREG(st->st_mode)) info.kind = FileKind::file;
  else if (S_ISDIR(st->st_mode)) info.kind = FileKind::directory;
  else if (S_ISLNK(st->st_mode)) info.kind = FileKind::symlink;
  else info.kind = FileKind::other;
  info.reparse_point = S_ISLNK(st->st_mode);
  info.size = static_cast<std::uint64_t>(st->st_size);
  info.modified_ms =
      static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1000 + st->st_mtim.tv_nsec / 1000000;
  info.read_only = (st->st_mode & S_IWUSR) == 0;
  info.volume = static_cast<std::uint64_t>(st->st_dev);
  info.file_id = static_cast<std::uint64_t>(st->st_ino);
  return info;
}

std::expected<fs::path, SysError> handle_final_path(const FileHandle& h) {
  const std::string link = proc_fd_path(static_cast<int>(h.native()));
  std::string buf(512, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_error("final path"));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      // An object whose name was removed reads "/x (deleted)"; it then
      // simply fails to match the path it was expected at.
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace qv::platform
