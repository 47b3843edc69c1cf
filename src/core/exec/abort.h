// Stopping running commands for the user from the desktop: one job, or
// every running job of one agent token. Unlike the agent's cancel these
// act on any token's jobs, only on running ones, and leave an audit entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/exec/exec_runtime.h"

namespace qv::exec {

// True when a running job with that id was aborted.
bool abort_exec_job(ExecRuntime& runtime, std::string_view job_id);
// The number of running jobs of the token that were aborted.
std::uint64_t abort_running_exec_jobs(ExecRuntime& runtime, std::string_view token_id);

// A one-line preview of a command: white-space runs as one space, at most
// 72 characters, then "\u2026" after a cut.
std::string command_preview(std::string_view text);

}  // namespace qv::exec
