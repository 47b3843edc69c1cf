#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

std::expected<DirListing, SysError> DirListing::open(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error("open folder"));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto e = last_error("stat folder");
    ::close(fd);
    return std::unexpected(e);
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    auto e = last_error("list folder");
    ::close(fd);
    return std::unexpected(e);
  }
  DirListing l;
  l.state_ = std::make_unique<State>();
  l.state_->dir = d;
  l.state_->device = st.st_dev;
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
