// The path guard: turns a root alias and a relative path into a verified
// absolute target, or refuses it with one of a few fixed kinds
// (path_refusal.h); the comments below quote their texts.
//
// The guard never follows a path blindly. It checks the text lexically,
// then the canonical (link-resolved) form, then every existing ancestor on
// disk for links (reparse points on Windows; symbolic links on Linux). It
// answers for the moment of the check only: the handle layer
// (core/files/handle.h) repeats the decisive checks when it opens.
//
// Every operation here is synchronous and may touch the file system: run it
// on the blocking pool or a command thread, never on the event loop.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/path_refusal.h"
#include "core/files/protected_list.h"
#include "core/files/relative_text.h"
#include "platform/fs.h"

namespace qv::files {

// Operation kinds of the access rules, with their fixed numbers.
enum class FileOperation { search = 0, read = 1, write = 2 };

// Alias -> folder, ordered by the bytes of the alias.
using RootMap = std::map<std::string, std::filesystem::path>;

// A verified root and target, owned by the caller.
struct ResolvedTarget {
  std::filesystem::path canonical_root;    // canonical form of the root folder
  std::filesystem::path canonical_target;  // canonical form of the target; may not exist yet
  std::filesystem::path root_path;         // the root folder as configured
  // The relative path rebuilt from its validated components with the host's
  // separator ("\" on Windows); empty for the root itself.
  std::filesystem::path relative_path;
  // Set once the target and every existing ancestor were found free of links.
  bool reparse_free = false;
  // What the target was when the guard looked it up as a whole (none when
  // it did not, or the target did not exist): the handle layer opens a
  // regular file found so directly.
  std::optional<platform::FileKind> found_kind;
};

// Is `folder` a network folder: a UNC path, or on Linux a folder on a
// network file system mount? Decided without touching the share.
bool is_network_folder(const std::filesystem::path& folder);

// Resolves `relative` below the folder of `alias` in `roots`:
// "unknown root" for an alias not in the map (exact match); then the text
// checks of checked_relative_text under the host's path style ("invalid
// path", "path must be relative", "path escapes root"); "path escapes
// root" also when the canonical target leaves the canonical root. A root
// folder that cannot be canonicalised gives canonicalize_refusal.
// `reparse_free` is false.
PathResult<ResolvedTarget> resolve_under_root(const RootMap& roots, std::string_view alias,
                                          std::string_view relative);

// resolve_under_root, then the protected list (lexical target and canonical
// target, at or below an entry ignoring case: "protected path"), then the
// link walk (check_network_path below a network root, else
// ensure_no_reparse_points). On success `reparse_free` is true. A plain
// local root (its configured text canonical) is checked by one lookup of
// the target that refuses links anywhere on the path; whatever that lookup
// does not settle (a link, an error, a missing root) takes the steps above,
// so the answers are theirs. Under a ReadOpening (read_opening.h) that
// lookup of a regular file that is not protected is the read's open.
PathResult<ResolvedTarget> check_target_path(const RootMap& roots,
                                         const std::filesystem::path& root_folder,
                                         const ProtectedList& protected_paths,
                                         std::string_view alias, std::string_view relative);

// Walks from `path` up to its drive or share root reading metadata without
// following links: a link gives "reparse points are not authorized", an
// unreadable entry other than a missing one "invalid path". Missing entries
// are allowed (targets that do not exist yet). A relative path is not
// checked.
PathStatus ensure_no_reparse_points(const std::filesystem::path& path);

// The same walk from `path` up to the network root folder `root`
// (exclusive), then check_network_folder_online(root).
PathStatus check_network_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The folder's metadata must be readable ("network folder is currently
// offline or unreachable" otherwise, also when the read does not answer in
// time) and not a link; each ancestor must not be a link, and may be
// missing or unreadable for lack of rights, but no other error.
PathStatus check_network_folder_online(const std::filesystem::path& folder);

// "network folder is currently offline or unreachable" for a network root
// folder, else "invalid path".
PathRefusal canonicalize_refusal(const std::filesystem::path& root_folder);

}  // namespace qv::files
