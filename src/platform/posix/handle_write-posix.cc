#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/handle_write.h"
#include "platform/posix/fd_io-posix.h"

namespace qv::platform {

namespace {

int fd_of(const FileHandle& h) { return static_cast<int>(h.native()); }

}  // namespace

// Folder handles of the handle layer are O_PATH descriptors, which cannot
// be synced; the /proc link reopens the very folder for reading.
void flush_folder(const FileHandle& dir) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd_of(dir));
  int fd;
  do {
    fd = ::open(link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::expected<void, SysError> write_all(const FileHandle& file, std::string_view bytes) {
  return write_all_fd(fd_of(file), bytes);
}

std::expected<void, SysError> flush_to_disk(const FileHandle& file) {
  if (::fsync(fd_of(file)) != 0) return std::unexpected(last_error("flush"));
  return {};
}

std::expected<void, SysError> copy_permissions(const FileHandle& like, const FileHandle& file) {
  struct stat st {};
  if (::fstat(fd_of(like), &st) != 0) return std::unexpected(last_error("fstat"));
  if (::fchmod(fd_of(file), st.st_mode & 0777) != 0) return std::unexpected(last_error("chmod"));
  return {};
}

std::expected<void, HandleError> rename_in_folder(const FileHandle&, const FileHandle& dir,
                                                  const std::filesystem::path& current_name,
                                                  const std::filesystem::path& new_name) {
  // renameat resolves neither name through a link: both are single names
  // below the folder handle, and a link at `new_name` is replaced itself.
  if (::renameat(fd_of(dir), current_name.c_str(), fd_of(dir), new_name.c_str()) != 0)
    return std::unexpected(classify_open_error(last_error("rename")));
  return {};
}

std::expected<void, HandleError> delete_in_folder(const FileHandle&, const FileHandle& dir,
                                                  const std::filesystem::path& name) {
  if (::unlinkat(fd_of(dir), name.c_str(), 0) != 0)
    return std::unexpected(classify_open_error(last_error("delete")));
  return {};
}

}  // namespace qv::platform
