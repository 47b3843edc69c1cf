/*
 * Writes whole buffers to descriptors and converts stat times and sizes into the file layer's
 * version values.
 */
#include "platform/posix/fd_io-posix.h"

#include <unistd.h>

#include <cerrno>

namespace qv::platform {

std::expected<void, SysError> write_all_fd(int fd, std::string_view bytes, std::size_t* written) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  auto done = [&] {
    // Correct at every exit, because left shrinks only after a successful write.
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
      // A write that returns 0 sets no errno, so the code is 0 and the text carries the meaning.
      return std::unexpected(SysError{0, "failed to write whole buffer"});
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  done();
  return {};
}

std::uint64_t file_time_of(const struct timespec& t) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;
  std::int64_t secs = static_cast<std::int64_t>(t.tv_sec) + kSecondsFrom1601To1970;
  if (secs < 0) return 0;
  // The Unix epoch, 0 seconds, becomes 11644473600 * 10,000,000 = 116444736000000000; leftover
  // nanoseconds below 100 are cut off.
  return static_cast<std::uint64_t>(secs) * 10'000'000ull + static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

FileVersion file_version_of(const struct stat& st) {
  return FileVersion{static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size), file_time_of(st.st_mtim)};
}

}  // namespace qv::platform
