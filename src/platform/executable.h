// Whether a path names a program file that can be started.
#pragma once

#include <filesystem>

namespace qv::platform {

// POSIX: a regular file (links followed) that this user may execute.
// Windows: an existing path that, links and junctions followed, is not a
// folder (an application execution alias passes).
bool is_executable_file(const std::filesystem::path& p);

}  // namespace qv::platform
