// The lexical checks of a relative path text that names a target below a
// root, as pure functions on text under a path style, so that the name
// rules of both systems are the same code on every host. The guard applies
// them under the host's style: Windows' name rules (":", a last space or
// ".", device names) only where Windows would refuse or misread such a
// name; on POSIX only what the guard itself refuses.
#pragma once

#include <string>
#include <string_view>

#include "core/files/components.h"
#include "core/files/path_refusal.h"

namespace qv::files {

// Longest relative path text examined, in bytes.
inline constexpr std::size_t kMaxRelativePathBytes = 32768;

// Can `name` (one component between separators, not empty, "." or "..")
// be a file name? POSIX: anything but a NUL byte. Windows also refuses a
// ":" (drive-relative paths and alternate data streams), a last space or
// "." (the system drops them) and a stem (the text before the first ".",
// unless the name starts with one) that is a device name in any case:
// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9.
bool is_valid_file_name(std::string_view name, PathStyle style);

// Checks `relative` and gives its names joined with the style's separator
// ("\" on Windows, "/" on POSIX; empty for the root itself). "/" separates
// names in both styles, "\" on Windows only: on POSIX it is a character of
// a name, as the system has it. Refusals, in this order: "invalid
// path" for a text over kMaxRelativePathBytes; "path must be relative" for
// a leading separator or, on Windows, a second character ":"; "invalid
// path" for a NUL byte or invalid UTF-8; "path escapes root" when ".."
// climbs above the start anywhere in the text (checked over the whole text
// before any name is judged); "invalid path" for any other "..", or a name
// that is_valid_file_name refuses. Empty names and "." are skipped.
PathResult<std::string> checked_relative_text(std::string_view relative, PathStyle style);

}  // namespace qv::files
