// A lock on a file that one process at a time holds for as long as the
// lock value lives; the system releases it when the process ends, also
// when it ends abruptly. It marks the instance of the program that serves
// one data folder before the desktop's own single-instance check runs.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/error.h"

namespace qv::platform {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

  // Takes the lock on `file` (created with a private mode when missing);
  // none when another process holds it. Never waits.
  static std::expected<std::optional<InstanceLock>, SysError> try_acquire(const std::filesystem::path& file);

 private:
  struct State;
  explicit InstanceLock(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qv::platform
