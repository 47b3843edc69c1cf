// Command submission: the one entry through which an agent asks to run a
// command. It checks that execution is available to the token, validates
// the request, checks the working folder, builds the display command line,
// classifies the command, and then either starts it at once (risk level 0,
// a live session approval or a timed grant) or registers it as a pending
// approval. A submission over the running-job or pending-approval limit is
// refused at once, never queued.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec/exec_request.h"
#include "core/exec/job_view.h"

namespace qv::stores {
struct AgentTokenRecord;
}  // namespace qv::stores

namespace qv::exec {


struct ExecSubmitError {
  enum class Kind : std::uint8_t { exec_disabled, bad_request, forbidden, too_many_running, too_many_pending };
  Kind kind = Kind::bad_request;
  std::string text;  // bad_request and forbidden
  std::string detail;  // bad_request: what to do about it; empty: none
};

struct ExecSubmitted {
  ExecJobView view;
  unsigned http_status = 202;  // 202 waiting or running, 200 finished
};

inline constexpr std::size_t kPendingApprovalLimit = 24;
inline constexpr std::size_t kPendingApprovalTokenLimit = 8;

// `token` is the caller's record, read while the caller holds the access
// runtime's request gate.
std::expected<ExecSubmitted, ExecSubmitError> submit_exec(const std::shared_ptr<ExecRuntime>& runtime,
                                                          std::string_view client, const stores::AgentTokenRecord& token,
                                                          const ExecRequest& request);

// Control characters dropped, at most 300 characters kept, trimmed; none
// when nothing is left.
std::optional<std::string> clean_exec_reason(std::string_view reason);

// 0 -> 1, absent -> 60, above 300 -> 300.
std::uint64_t exec_timeout_sec(std::optional<std::uint64_t> requested);

// The command line shown to approvers and written to the audit log.
std::string display_command_line(ExecMode mode, std::string_view program, const std::vector<std::string>& args,
                                 std::string_view command);

// The shell program a shell mode runs ("sh", "bash", "zsh",
// "powershell.exe", "cmd.exe"); empty for direct mode.
std::string_view exec_shell_program(ExecMode mode);

}  // namespace qv::exec
