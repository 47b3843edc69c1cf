// Git metadata is written only by git. A repository's own files (its
// configuration, hooks, HEAD, the pointer of a linked work tree or
// submodule) decide what git runs: core.fsmonitor, core.hooksPath or a
// hook runs at the user's next `git status`. So the file API never writes
// them, wherever they lie:
//
// - a ".git" entry itself (creating or replacing a repository's folder or
//   a pointer file) and anything below a ".git" folder, at any depth, the
//   name compared ignoring case;
// - the folder a ".git" pointer names: a ".git" file whose text is
//   "gitdir: <folder>" (relative to the pointer's own folder unless
//   absolute) or a ".git" link, found in any folder from the target's up to
//   the file system's root;
// - a folder git takes as a repository's own wherever it lies (a bare
//   repository, a separate git folder): one holding HEAD together with
//   objects and refs, or with commondir; and the entry that would make a
//   folder one (so a pointer to a place nobody has filled yet cannot be
//   completed through the file API).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/components.h"

namespace qv::files {

enum class GitMetadata : std::uint8_t {
  git_entry,          // the target is a ".git" entry
  inside_git_folder,  // below a ".git" folder
  pointer_target,     // in the folder a ".git" pointer names
  git_directory,      // in a repository's own folder, or the entry that makes one
};

// What the refusal says of the target ("the target is inside a .git folder").
std::string_view git_metadata_text(GitMetadata what);

// By the names alone: a last name ".git" is the entry itself, an earlier
// one a folder the target lies in; ignoring case.
std::optional<GitMetadata> git_metadata_by_name(std::string_view path, PathStyle style);

// The folder a ".git" pointer file's `text` names, lexically normal:
// the text after "gitdir:" with blanks and the line end trimmed, joined to
// `dir` (the pointer's folder, absolute) unless it is absolute. None when
// the text is no pointer.
std::optional<std::string> gitdir_pointer_target(std::string_view text, std::string_view dir, PathStyle style);

// The check before a write or a new folder at `target` (absolute,
// canonical, as the path guard resolved it; it may not exist yet). Reads
// at most a ".git" entry and four names in each folder on the way up.
std::optional<GitMetadata> git_metadata_write(const std::filesystem::path& target);

}  // namespace qv::files
