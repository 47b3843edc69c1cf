#include "platform/posix/fd_io-posix.h"

#include <unistd.h>

#include <cerrno>

namespace qv::platform {

std::expected<void, SysError> write_all_fd(int fd, std::string_view bytes, std::size_t* written) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  auto done = [&] {
    if (written) *written = bytes.size() - left;
  };
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      done();
      return std::unexpected(last_error("write"));
    }
    if (n == 0) {
      done();
      return std::unexpected(SysError{0, "failed to write whole buffer"});
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  done();
  return {};
}

}  // namespace qv::platform
