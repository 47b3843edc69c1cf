// Canonical forms of paths for comparison.
#pragma once

#include <filesystem>

#include "core/util/result.h"

namespace qv {

// The canonical absolute form of `p`; for a path that does not exist, the
// canonical form of its longest existing ancestor with the remaining
// components appended. Fails only when no ancestor resolves.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& p);

// Removes a leading verbatim prefix ("\\?\C:\x" -> "C:\x") from an
// ordinary drive path short enough to do without it; other paths are
// returned unchanged. POSIX paths have no such prefix.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& p);

}  // namespace qv
