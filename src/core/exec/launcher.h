// One approved command job run to its end on the job's own thread: the
// last-moment access check, the limits, the launch resolution, the
// scrubbed environment and the contained run (platform/sandbox.h), with
// its output decoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/exec/job_spec.h"
#include "platform/sandbox.h"

namespace qv::access {
class AccessRuntime;
}  // namespace qv::access

namespace qv::exec {


struct SandboxLaunchOutcome {
  std::string stdout_text;
  std::string stderr_text;
  std::string command_text;  // the launched command as shown to people
  std::optional<std::int32_t> exit_code;
  bool truncated = false;
  bool timed_out = false;
  bool cancelled = false;
  // Why the job's processes could not all be ended (the platform's text).
  std::optional<std::string> stop_failure;
  // Git metadata the command left that would run a program, moved aside.
  std::vector<platform::QuarantinedGitItem> git_quarantined;
  // What that check could not look at or make inert (the job fails).
  std::vector<std::string> git_unchecked;
  // The job's remains (platform/sandbox.h), removed when released.
  std::shared_ptr<const void> remains;
};

struct SandboxLaunchInputs {
  std::shared_ptr<access::AccessRuntime> access;
  std::string token_id;
  ExecJobSpec spec;
  std::filesystem::path scratch_dir;
  std::optional<std::uint64_t> memory_limit_mb;
  std::shared_ptr<std::atomic<bool>> cancel;
};

inline constexpr std::uint32_t kExecProcessLimit = 256;
inline constexpr std::size_t kExecOutputCap = 131'072;

// The job's memory limit in bytes: the default when unset, none for 0,
// otherwise the setting clamped to 512..262,144 MB.
std::optional<std::uint64_t> exec_memory_limit_bytes(std::optional<std::uint64_t> setting_mb);

// "sh: <text>" for the shell modes; the program and its arguments joined
// by spaces (a program without arguments keeps one trailing space).
std::string launch_command_text(const ExecJobSpec& spec);

// What a sandboxed job hides (the connector's data folder, the
// read-protected folders), keeps read-only (the write-protected ones and
// the files that run later),
// pins (the data folders, the home) and shows again inside a hidden
// folder, set on `c`.
void set_sandbox_views(const access::AccessRuntime& a, platform::ContainedCommand& c);

// Errors: "file access changed" when the token or its folder no longer
// allows the job; "failed to launch sandboxed command: <why>" otherwise.
std::expected<SandboxLaunchOutcome, std::string> launch_sandboxed_command(const SandboxLaunchInputs& in);

// Captured bytes as text: UTF-8 unchanged, else the console code pages
// (Windows), else UTF-8 with U+FFFD for what does not decode.
std::string decode_process_output(const std::string& bytes);

}  // namespace qv::exec
