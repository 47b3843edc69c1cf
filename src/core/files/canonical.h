// Canonical forms of paths for comparison.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/components.h"
#include "core/base/result.h"

namespace qv::files {

// The canonical absolute form of `p` (links resolved). For a path that does
// not exist: the canonical form of its nearest existing ancestor with the
// missing names appended as given (a trailing ".." is dropped, not
// resolved). Fails with the system's error text of the last
// canonicalisation tried when no ancestor resolves.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& p);

// The canonical form of an existing `p` when it differs from `p` only by
// letter case (on Windows), a verbatim prefix or 8.3 short names; none when
// `p` is reached through a link, junction or substituted drive, or cannot
// be resolved. A network folder must also be online.
std::optional<std::filesystem::path> canonical_long_path(const std::filesystem::path& p);

// Removes a leading verbatim prefix ("\\?\C:\x" -> "C:\x") from a drive
// path of at most 204 UTF-16 units, short enough to do without it; other
// paths (verbatim UNC, longer ones) are returned unchanged. POSIX paths
// have no such prefix.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& p);
// The same rule on the text of a path of either style.
std::string strip_verbatim_prefix(std::string_view text, PathStyle style);

}  // namespace qv::files
