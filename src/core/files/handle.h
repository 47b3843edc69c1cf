// Handle-based opens below a verified root.
//
// After the path guard accepted a target, nothing below an authorized root
// is opened by its path: the root folder is opened as a handle, the handle
// is checked to really be the canonical root (not a link, a folder, its
// final path equal to the canonical root), and everything below it is
// opened relative to that handle with links never followed. A link planted
// between the guard's check and the open makes the open fail
// (EscapesRoot, or Changed when the root itself was swapped) instead of
// leading outside the root.
//
// Where the system looks a whole path up refusing every link (Linux), the
// root handle, reads and listings first open the canonical root with the
// relative part that way: reached without a link it is the object the
// walk from the root handle reaches. Only a missing name is answered from
// that open; every other failure is decided by the walk, so the kinds
// below hold either way.
//
// Every handle returned belongs to the caller (RAII); on failure the layer
// closes what it opened itself. No retries: Changed asks the caller to
// retry; the only repetition is open-again after AlreadyExists when a
// folder chain is created. Synchronous: run on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/files/guard.h"
#include "platform/handle.h"

namespace qv::files {

using platform::AccessMask;
using platform::CreateOptions;
using platform::Disposition;
using platform::FileHandle;
using platform::HandleError;
using platform::HandleErrorKind;
using platform::ShareMask;

template <class T>
using HandleResult = std::expected<T, HandleError>;

// The verified handle of the target's root folder, opened with read
// attributes plus `extra_access`. Without `reparse_free` the canonical root
// is opened by path; with it the volume root is opened and the configured
// root reached from there by one relative open that follows no link (for a
// network root that refuses opening its volume root for lack of rights, the
// root is opened directly). Then: a link gives EscapesRoot, a non-folder
// NotADirectory, a final path other than canonical_root Changed (ignoring
// case for a UNC root).
HandleResult<FileHandle> walk_path_components(const ResolvedTarget& target,
                                              AccessMask extra_access);

// One relative open below a folder handle that follows no link.
using platform::open_relative;

// The root handle followed by one folder handle per component of
// `relative_dir`, each opened below the previous one and created when
// missing (a creation that finds the folder made meanwhile opens it).
// A component that is not a plain name gives EscapesRoot. On failure every
// handle is closed; folders created before the failure stay.
HandleResult<std::vector<FileHandle>> open_below_root(const ResolvedTarget& target,
                                                      const std::filesystem::path& relative_dir);

// The verified handle of `folder` (canonicalised first), proving it is
// reachable without links; for folders the user picks or types.
HandleResult<FileHandle> open_canonical_folder(const std::filesystem::path& folder);

// Opens an existing path by name, the last component's link as itself.
HandleResult<FileHandle> open_path_direct(const std::filesystem::path& path, AccessMask access);

using platform::classify_open_error;

// The target's path relative to its root as the reads open it: the
// validated `relative_path` when `reparse_free`, else the canonical target
// with the canonical root stripped (EscapesRoot when it does not lie below).
HandleResult<std::filesystem::path> relative_part(const ResolvedTarget& target);

// The opens of the file endpoints.

// Read a file: the root handle, then the relative part (generic read,
// existing non-folder, sharing read, write and delete). The root itself
// gives IsADirectory. `version`, when given, is set to the file's version
// when the open read it anyway (left alone otherwise).
HandleResult<FileHandle> open_file_for_read(const ResolvedTarget& target,
                                            std::optional<platform::FileVersion>* version = nullptr);

// List a folder: the root handle itself with list rights when the root is
// listed, else the relative part below it (list + read attributes,
// existing folder, sharing read and write).
HandleResult<FileHandle> open_folder_for_list(const ResolvedTarget& target);

// Check a write target: `name` below its parent folder's handle (read
// attributes, existing non-folder, sharing read, write and delete).
HandleResult<FileHandle> open_write_target(const FileHandle& parent,
                                           const std::filesystem::path& name);

// Create the temporary file of a write: a new file `temp_name` below the
// parent folder's handle (generic write + delete, no sharing).
HandleResult<FileHandle> create_write_temp(const FileHandle& parent,
                                           const std::filesystem::path& temp_name);

}  // namespace qv::files
