// The command policy's verdict in the terms submission works with: a risk
// level and the ordered category names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::exec {

struct CommandRisk {
  std::uint8_t level = 0;
  std::vector<std::string> tags;
};

// A direct-mode program with its arguments.
CommandRisk classify_direct_command(std::string_view program, const std::vector<std::string>& args);
// The categories the text scan finds in a shell command text.
std::vector<std::string> scan_shell_command(std::string_view text);

}  // namespace qv::exec
