// The display form and the session key of a command's working folder.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace qv::exec {

// The path as text without a leading "\\?\" (a verbatim UNC path keeps its
// "UNC\"); nothing else is changed.
std::string path_display_text(const std::filesystem::path& path);

// The display text with ASCII letters lowered, and the workspace flag
// (always true).
std::pair<std::string, bool> exec_workspace_key(const std::filesystem::path& path);

}  // namespace qv::exec
