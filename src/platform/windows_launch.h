// How a command is started on Windows, as pure functions tested on every
// host: the executable and command line of each mode, the PATH search with
// its extension order, the batch-file rule, and the sandbox SID of a
// working folder.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sandbox.h"

namespace qv::platform {

// What resolution needs of the system: SystemRoot, PATH and whether a path
// names an existing file (links followed; folders do not count).
struct WindowsLaunchContext {
  std::optional<std::string> system_root;
  std::optional<std::string> path;
  std::function<bool(const std::string&)> is_file;
};

// `quote_windows_argument` of the shell, then "/d /s /c" and the command
// text in one pair of double quotes, unescaped (cmd.exe's /s rule).
std::string cmd_command_line(const std::string& cmd_path, const std::string& text);

// A batch file cannot take these characters in an argument safely:
// cmd.exe would read ! % & < > ^ | itself.
bool batch_argument_refused(const std::vector<std::string>& args);

// PATH entries split at ';' with double quotes allowing ';' inside one;
// the quotes are removed and empty entries dropped.
std::vector<std::string> split_windows_path_list(const std::string& path);

// powershell and cmd from System32 below SystemRoot (C:\Windows when
// unset); direct mode: the program with each of .exe, .com, .cmd, .bat
// (suffix order first, then PATH order) unless it names its own; a batch
// file runs through cmd.exe, refused when an argument holds a metacharacter.
// sh, bash and zsh: "unsupported shell mode on Windows".
std::expected<ResolvedLaunch, LaunchError> resolve_windows_launch(LaunchShell shell, const std::string& program,
                                                                  const std::vector<std::string>& args,
                                                                  const std::string& command,
                                                                  const WindowsLaunchContext& context);

// "S-1-5-21-3892149017-a-b-c" from the folder's final path text: trailing
// separators removed, ASCII lowered, the marker prefixed, SHA-256; a, b and
// c are its first three big-endian 32-bit words (c = 9001 becomes 9002).
std::string workspace_sid_text(const std::string& final_path_text);

}  // namespace qv::platform
