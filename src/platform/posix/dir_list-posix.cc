#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/dir_list.h"

namespace qv::platform {

struct DirListing::State {
  DIR* dir = nullptr;
  dev_t device = 0;
  bool done = false;
  ~State() {
    if (dir) ::closedir(dir);
  }
};

DirListing::DirListing() = default;
DirListing::DirListing(DirListing&&) noexcept = default;
DirListing& DirListing::operator=(DirListing&&) noexcept = default;
DirListing::~DirListing() = default;

namespace {

struct OpenFolder {
  DIR* dir;
  dev_t device;
};

// The listing stream of an open folder descriptor (taken over); with
// `device`, the folder must lie on that file system.
std::expected<OpenFolder, SysError> list_descriptor(int fd, std::optional<dev_t> device) {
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
  DIR* d = ::fdopendir(fd);
  if (!d) {
    auto e = last_error("list folder");
    ::close(fd);
    return std::unexpected(e);
  }
  return OpenFolder{d, st.st_dev};
}

}  // namespace

std::expected<DirListing, SysError> DirListing::open(const std::filesystem::path& folder) {
  auto opened = list_descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), std::nullopt);
  if (!opened) return std::unexpected(opened.error());
  DirListing l;
  l.state_ = std::make_unique<State>();
  l.state_->dir = opened->dir;
  l.state_->device = opened->device;
  return l;
}

std::expected<DirListing, SysError> DirListing::open_child(const std::filesystem::path& name) const {
  if (!state_ || !state_->dir) return std::unexpected(SysError{EBADF, "open folder"});
  const int fd = ::openat(::dirfd(state_->dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  auto opened = list_descriptor(fd, state_->device);
  if (!opened) return std::unexpected(opened.error());
  DirListing l;
  l.state_ = std::make_unique<State>();
  l.state_->dir = opened->dir;
  l.state_->device = opened->device;
  return l;
}

std::expected<std::optional<DirItem>, SysError> DirListing::next() {
  if (!state_ || state_->done) return std::optional<DirItem>{};
  while (true) {
    errno = 0;
    struct dirent* e = ::readdir(state_->dir);
    if (!e) {
      state_->done = true;
      if (errno != 0) return std::unexpected(last_error("read folder"));
      return std::optional<DirItem>{};
    }
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(state_->dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(last_error("stat item"));
    }
    DirItem item;
    item.name = name;
    item.directory = S_ISDIR(st.st_mode);
    item.reparse_point = S_ISLNK(st.st_mode) || (item.directory && st.st_dev != state_->device);
    if (st.st_mtim.tv_sec >= 0)
      item.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
    return item;
  }
}

}  // namespace qv::platform
