// Folder-level services of the path guard: the local drive roots, the
// protected and authorized folder tests, and the display form of folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/components.h"
#include "core/files/guard.h"

namespace qv::files {

// The local drive roots. With a development data folder: at most
// "test-disk" -> canonical_long_path of its "files" folder (empty when that
// fails). Otherwise each fixed drive whose root canonicalises to a bare
// drive root equal to itself (a substituted drive is left out): on Windows
// "drive-c" -> "C:\"; on Linux the file-system root as "root" -> "/".
// Never fails.
// On Linux each local file system mounted below "/" (a folder on another
// file system is never entered from "/") adds "mount-" and its mount point
// as a word (mount_disk_id: "/media/ada/USB stick" -> "mount-media-ada-usb-
// stick"), numbered "-2", "-3" when two points give the same word.
RootMap list_roots(const std::optional<std::filesystem::path>& dev_data_dir);
std::string mount_disk_id(std::string_view mount_point);

// False when `folder` lies at or below an entry of `read_protected`; a
// network folder is then accepted without touching it; otherwise its
// canonical_long_path must exist and pass the same test.
bool is_unprotected_path(const ProtectedList& read_protected, const std::filesystem::path& folder);

// The canonical long form of `base` joined with `sub` ("/" and "\" both
// separate), when that folder exists as a directory, is reached without
// links, lies at or below the base, is unprotected for reading and, for a
// write, not at or below an entry of `write_protected`. None otherwise.
std::optional<std::filesystem::path> resolve_authorized_subfolder(
    const ProtectedList& read_protected, const ProtectedList& write_protected,
    const std::filesystem::path& base, std::string_view sub, FileOperation operation);

// The display text of a folder: a UNC folder (plain or verbatim) as
// "\\server\share\..." without trailing separators; a drive mapped to a
// share by its UNC form; any other folder's text unchanged (invalid text
// replaced by U+FFFD).
std::string normalize_display_path(const std::filesystem::path& folder);

// The text-only part of normalize_display_path, for any style: the display
// text of a UNC or verbatim-UNC folder text, none for other texts.
std::optional<std::string> unc_display_text(std::string_view text, PathStyle style);

}  // namespace qv::files
