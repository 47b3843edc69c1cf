// The one runner for short-lived runs of `tailscale` and `cloudflared`.
//
// A run starts the tool without a window and without a shell, drains both
// output streams into bounded buffers (2 MiB of standard output, 64 KiB of
// standard error), and ends when the tool exits, when its deadline passes,
// or, for a Serve or Funnel change, as soon as the tool prints a sign-in
// link: Tailscale then waits for the user to authorize the feature, so the
// run is stopped and the link is handed to the user. The result is the
// standard output or one localized failure text ready to show.
//
// Blocking: a run lasts up to its deadline (15, 30 or 90 s) plus about 3 s.
// Callers run it on the blocking pool. Runs are independent of each other.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace qv::service::tunnel {

// The time limits of a run; the standard ones come from the arguments.
struct ToolRunLimits {
  std::chrono::milliseconds deadline{15000};
  std::chrono::milliseconds link_grace{120};     // from a link to the kill
  std::chrono::milliseconds exit_wait{2000};     // after a kill
  std::chrono::milliseconds reader_join{500};    // per output reader
  std::chrono::milliseconds link_quiet{400};     // silence that ends a trailing link

  static ToolRunLimits for_args(const std::vector<std::string>& args);
};

// 15 s for "serve"/"funnel" "status" and everything else, 90 s for another
// Serve or Funnel command, 30 s for "tunnel" "route" / "tunnel" "create".
std::chrono::seconds tool_deadline(const std::vector<std::string>& args);

// "serve"/"funnel" with a second argument other than "status" and no
// argument "off" or "reset".
bool is_serve_change_command(const std::vector<std::string>& args);

// Names the command in a time-out text without any of its values: the
// sub-command with its flags ("funnel --bg --https=443"), "status --json",
// "tunnel route dns", "tunnel create", or the first argument.
std::string command_label(const std::vector<std::string>& args);

// The time-out text for a run that produced no sign-in link, given the
// captured standard error and output.
std::string tool_timeout_text(const std::vector<std::string>& args, std::chrono::seconds waited,
                              std::string_view err, std::string_view out);

Result<std::string> run_tool_with_timeout(const std::filesystem::path& program,
                                          const std::vector<std::string>& args);
Result<std::string> run_tool_with_timeout(const std::filesystem::path& program,
                                          const std::vector<std::string>& args,
                                          const ToolRunLimits& limits);

// One run of another system tool (PowerShell, schtasks): the exit code and
// the standard output (at most 2 MiB kept), or why there is none.
struct ProgramRun {
  int exit_code = -1;  // -1 when a signal ended it
  std::string out;
};
enum class ProgramRunFailure { not_started, timed_out };
// The child is killed at the deadline. Blocking.
std::expected<ProgramRun, ProgramRunFailure> run_program_captured(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::chrono::milliseconds deadline);

// Locates `tailscale` first: "Tailscale was not detected; install it and
// sign in first" when it is not installed.
Result<std::string> run_tool_by_name(const std::vector<std::string>& args);

}  // namespace qv::service::tunnel
