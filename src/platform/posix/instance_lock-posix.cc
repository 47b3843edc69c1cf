/*
 * Holds an exclusive flock on a file for as long as an InstanceLock lives; moving the object hands
 * the descriptor on through its State.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/instance_lock.h"

namespace qv::platform {

struct InstanceLock::State {
  int fd = -1;
  ~State() {
    if (fd >= 0) ::close(fd);  // closing the last descriptor releases the lock
  }
};

InstanceLock::InstanceLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

std::expected<std::optional<InstanceLock>, SysError> InstanceLock::try_acquire(const std::filesystem::path& file) {
  auto state = std::make_unique<State>();
  // O_CLOEXEC matters for the lock too: a descriptor inherited across exec would keep it held
  // after this process closed its own.
  state->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (state->fd < 0) return std::unexpected(last_error("open lock file"));
  if (::flock(state->fd, LOCK_EX | LOCK_NB) != 0) {
    // Held elsewhere is an expected outcome, so it yields an empty optional, not an error.
    if (errno == EWOULDBLOCK) return std::optional<InstanceLock>{};
    return std::unexpected(last_error("lock file"));
  }
  return std::optional<InstanceLock>(InstanceLock(std::move(state)));
}

}  // namespace qv::platform
