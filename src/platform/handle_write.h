// Writing and naming files through open handles, for the file endpoints
// that never reach a file by its path (platform/handle.h opens them;
// platform/handle_io.h reads through them). All calls are synchronous: run
// them on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/error.h"
#include "platform/handle.h"

namespace qv::platform {

// Writes every byte at the handle's position, repeating interrupted and
// short writes; a write that accepts nothing fails ("failed to write whole
// buffer").
std::expected<void, SysError> write_all(const FileHandle& file, std::string_view bytes);

// Flushes the file's data and metadata to the disk (fsync /
// FlushFileBuffers).
std::expected<void, SysError> flush_to_disk(const FileHandle& file);

// Gives `file` the owner, group and other permission bits of `like`
// (Linux; nothing on Windows, where a new file takes its folder's
// inherited access list). Without this a private file replaced by a write
// would come back readable by everyone under the usual umask.
std::expected<void, SysError> copy_permissions(const FileHandle& like, const FileHandle& file);

// Renames `file`, named `current_name` in the folder `dir`, to `new_name`
// in the same folder, replacing a file of that name (never following a
// link there: a link is replaced itself). Windows renames the handle
// itself (rename information relative to `dir`); Linux renames the name
// relative to the folder handle. Both names are single components. The
// rename is atomic at once; flush_folder() makes it survive a power cut.
std::expected<void, HandleError> rename_in_folder(const FileHandle& file, const FileHandle& dir,
                                                  const std::filesystem::path& current_name,
                                                  const std::filesystem::path& new_name);

// Flushes the names of the folder `dir` to the disk, so that the renames
// made in it survive a power cut (Linux: fsync of the folder, best effort).
// Windows has no such flush (the file system journals the rename itself):
// nothing is done there.
void flush_folder(const FileHandle& dir);
#ifdef _WIN32
inline constexpr bool kFoldersHaveAFlush = false;
#else
inline constexpr bool kFoldersHaveAFlush = true;
#endif

// Whether rename_in_folder may replace a file that is still open (Linux:
// the name moves, the open file lives on unnamed until its last close;
// Windows refuses to replace an open file).
#ifdef _WIN32
inline constexpr bool kRenameReplacesOpenFiles = false;
#else
inline constexpr bool kRenameReplacesOpenFiles = true;
#endif

// Removes `file`, named `name` in the folder `dir`: Windows marks the
// handle for deletion (the file goes when the handle closes, which the
// caller does next); Linux removes the name relative to the folder handle.
std::expected<void, HandleError> delete_in_folder(const FileHandle& file, const FileHandle& dir,
                                                  const std::filesystem::path& name);

}  // namespace qv::platform
