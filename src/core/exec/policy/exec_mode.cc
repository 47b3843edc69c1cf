/*
 * Maps execution modes to their text and back through one table whose positions are the enum's
 * numeric values.
 */
#include "core/exec/policy/exec_mode.h"

#include <array>
#include <string>

namespace qv::exec {

namespace {

// The order must follow ExecMode's values 0 to 5: exec_mode_json indexes with the value, and
// parse_exec_mode casts the index back.
constexpr std::array<std::string_view, 6> kModes{"direct", "powershell", "cmd", "sh", "bash", "zsh"};

}  // namespace

std::string_view exec_mode_json(ExecMode m) { return kModes[static_cast<std::size_t>(m)]; }

Result<ExecMode> parse_exec_mode(std::string_view text) {
  for (std::size_t i = 0; i < kModes.size(); ++i)
    if (kModes[i] == text) return static_cast<ExecMode>(i);
  std::string message = "unknown variant `";
  message.append(text).append("`, expected one of ");
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    if (i) message.append(", ");
    message.append("`").append(kModes[i]).append("`");
  }
  return fail(std::move(message));
}

}  // namespace qv::exec
