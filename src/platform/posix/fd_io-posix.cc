#include "platform/posix/fd_io-posix.h"

#include <unistd.h>

#include <cerrno>

namespace qv::platform {

std::expected<void, SysError> write_all_fd(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("write"));
    }
    if (n == 0) return std::unexpected(SysError{0, "failed to write whole buffer"});
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace qv::platform
