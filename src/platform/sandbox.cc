/*
 * Names the sandbox back ends and derives a job's memory limit from physical memory.
 */
#include "platform/sandbox.h"

#include <algorithm>

namespace qv::platform {

const char* sandbox_backend_name(SandboxBackend b) {
  switch (b) {
    case SandboxBackend::linux_bubblewrap: return "linux_bubblewrap";
    case SandboxBackend::windows_restricted_token: return "windows_restricted_token";
    case SandboxBackend::unsupported: break;
  }
  // A value outside the enumeration also ends here.
  return "unsupported";
}

std::uint64_t exec_memory_limit_for_total(std::uint64_t total_physical_bytes) {
  constexpr std::uint64_t kFloor = 4ull << 30, kCeiling = 16ull << 30;
  if (total_physical_bytes == 0) return kFloor;
  // 6 GiB is raised to 4, 16 gives 8, 64 is cut to 16.
  return std::clamp(total_physical_bytes / 2, kFloor, kCeiling);
}

}  // namespace qv::platform
