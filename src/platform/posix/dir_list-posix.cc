#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>

#include "platform/dir_list.h"

namespace qv::platform {

namespace {

// Room for a few hundred names per call; most folders need one call and
// the one that finds the end.
constexpr std::size_t kListBuffer = 32 * 1024;

}  // namespace

struct DirListing::State {
  int fd = -1;
  dev_t device = 0;
  bool done = false;
  // The records of the last getdents64, read from `pos` to `end`; taken
  // when the first item is read and given back at the end, so that a
  // listing held open only for its sub-folders costs its descriptor alone.
  std::unique_ptr<char[]> buffer;
  std::size_t pos = 0, end = 0;
  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // A listing of the folder just opened as `fd`, which must be on
  // `device` when given; the descriptor is closed when it does not serve.
  static std::expected<DirListing, SysError> adopt(int fd, std::optional<dev_t> device);
};

DirListing::DirListing() = default;
DirListing::DirListing(DirListing&&) noexcept = default;
DirListing& DirListing::operator=(DirListing&&) noexcept = default;
DirListing::~DirListing() = default;

std::expected<DirListing, SysError> DirListing::State::adopt(int fd, std::optional<dev_t> device) {
  if (fd < 0) return std::unexpected(last_error("open folder"));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto e = last_error("stat folder");
    ::close(fd);
    return std::unexpected(e);
  }
  if (device && st.st_dev != *device) {
    ::close(fd);
    return std::unexpected(SysError{EXDEV, "open folder"});
  }
  DirListing l;
  l.state_ = std::make_unique<State>();
  l.state_->fd = fd;
  l.state_->device = st.st_dev;
  return l;
}

std::expected<DirListing, SysError> DirListing::open(const std::filesystem::path& folder) {
  return State::adopt(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), std::nullopt);
}

std::expected<DirListing, SysError> DirListing::open_child(const std::filesystem::path& name) const {
  if (!state_ || state_->fd < 0) return std::unexpected(SysError{EBADF, "open folder"});
  return State::adopt(::openat(state_->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                      state_->device);
}

std::expected<std::optional<DirItemRef>, SysError> DirListing::next_ref() {
  if (!state_ || state_->done) return std::optional<DirItemRef>{};
  State& s = *state_;
  while (true) {
    if (s.pos == s.end) {
      // Not zeroed: getdents64 writes what is read.
      if (!s.buffer) s.buffer = std::make_unique_for_overwrite<char[]>(kListBuffer);
      const ssize_t n = ::getdents64(s.fd, s.buffer.get(), kListBuffer);
      if (n <= 0) {
        const int err = errno;
        s.done = true;
        s.buffer.reset();
        s.pos = s.end = 0;
        if (n < 0) return std::unexpected(SysError{err, "read folder"});
        return std::optional<DirItemRef>{};
      }
      s.pos = 0;
      s.end = static_cast<std::size_t>(n);
    }
    const auto* e = reinterpret_cast<const struct dirent64*>(s.buffer.get() + s.pos);
    s.pos += e->d_reclen;
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    // The kind and the time from one stat of the name below the open
    // folder: no path is resolved from the root again, and only the
    // fields asked for need be filled.
    struct statx sx {};
    if (::statx(s.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MTIME, &sx) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(last_error("stat item"));
    }
    DirItemRef item;
    item.name = name;
    item.directory = S_ISDIR(sx.stx_mode);
    item.reparse_point = S_ISLNK(sx.stx_mode) ||
                         (item.directory && makedev(sx.stx_dev_major, sx.stx_dev_minor) != s.device);
    if ((sx.stx_mask & STATX_MTIME) && sx.stx_mtime.tv_sec >= 0)
      item.modified_ms = static_cast<std::uint64_t>(sx.stx_mtime.tv_sec) * 1000u + sx.stx_mtime.tv_nsec / 1000000u;
    return item;
  }
}

}  // namespace qv::platform
