// How a command request names what to run: a program with an argument
// list (`direct`) or a command text for one of the shells.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/result.h"

namespace qv::exec {

enum class ExecMode : std::uint8_t { direct = 0, powershell = 1, cmd = 2, sh = 3, bash = 4, zsh = 5 };

// "direct", "powershell", "cmd", "sh", "bash", "zsh".
std::string_view exec_mode_json(ExecMode m);

// An exact, case-sensitive match of one of the six names. Any other text
// is refused with "unknown variant `x`, expected one of `direct`,
// `powershell`, `cmd`, `sh`, `bash`, `zsh`".
Result<ExecMode> parse_exec_mode(std::string_view text);

}  // namespace qv::exec
