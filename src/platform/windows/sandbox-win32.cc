// Agent commands on Windows (being built): until the restricted token and
// the job object are in, every launch is refused and the sandbox check
// reports the sandbox as unavailable, so no command runs uncontained.
#include <windows.h>

#include "platform/sandbox.h"

namespace qv::platform {

std::expected<ResolvedLaunch, LaunchError> resolve_launch(LaunchShell, const std::string&,
                                                          const std::vector<std::string>&, const std::string&) {
  return std::unexpected(LaunchError{LaunchError::Kind::invalid_input, "command launch is not available yet"});
}

std::expected<ContainedResult, LaunchError> run_contained(const ContainedCommand&) {
  return std::unexpected(LaunchError{LaunchError::Kind::invalid_input, "command launch is not available yet"});
}

SandboxProbe probe_sandbox(const std::filesystem::path&) {
  return SandboxProbe{SandboxBackend::none, false, "command launch is not available yet"};
}

SandboxLimitSupport sandbox_limit_support() { return SandboxLimitSupport{true, true, true}; }

std::uint64_t default_exec_memory_limit() {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  if (!::GlobalMemoryStatusEx(&m)) return exec_memory_limit_for_total(0);
  return exec_memory_limit_for_total(m.ullTotalPhys);
}

std::optional<std::string> decode_with_console_code_pages(const std::string&) { return std::nullopt; }

}  // namespace qv::platform
