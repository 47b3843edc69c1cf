/*
 * Fills the whole span from the kernel's random source, looping because getrandom may deliver
 * fewer bytes than asked or be interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace qv::platform {

std::expected<void, SysError> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("getrandom"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace qv::platform
