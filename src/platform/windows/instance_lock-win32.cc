/*
 * Keeps a file open with no sharing for as long as an InstanceLock lives, so the open handle is
 * the lock and the file's content is irrelevant. Windows closes the handle when a process ends, so
 * a crash leaves no stale lock.
 */
#include <windows.h>

#include "platform/instance_lock.h"

namespace qv::platform {

// The file opened without sharing: a second open fails while it is held.
struct InstanceLock::State {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~State() {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  }
};

InstanceLock::InstanceLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

std::expected<std::optional<InstanceLock>, SysError> InstanceLock::try_acquire(const std::filesystem::path& file) {
  auto state = std::make_unique<State>();
  // OPEN_ALWAYS accepts a file left by an earlier run; its mere existence locks nothing.
  state->file = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (state->file == INVALID_HANDLE_VALUE) {
    // Held elsewhere is an expected outcome, returned as an empty optional rather than an error.
    if (::GetLastError() == ERROR_SHARING_VIOLATION) return std::optional<InstanceLock>{};
    return std::unexpected(last_error("open lock file"));
  }
  return std::optional<InstanceLock>(InstanceLock(std::move(state)));
}

}  // namespace qv::platform
