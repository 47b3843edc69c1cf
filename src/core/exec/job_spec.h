// What a started command job carries to its thread, and what a pending
// approval keeps until it is decided: the request as submission checked it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/exec/exec_types.h"

namespace qv::exec {

struct ExecJobSpec {
  std::string root;  // trimmed request texts
  std::string cwd;
  ExecMode mode = ExecMode::direct;
  // Direct mode: the program; shell modes: the shell's name.
  std::string program;
  std::vector<std::string> args;  // direct mode only
  std::string command;            // shell modes only
  std::optional<std::string> reason;
  std::uint64_t timeout_sec = 60;  // 1..300
  bool unsandboxed = false;
  // The checked working folder (absolute, normalised).
  std::filesystem::path working_dir;
};

}  // namespace qv::exec
