/*
 * Turns a target the guard accepted into open handles, reaching everything below the root through
 * the root's own handle. Reads and listings first reduce the target with relative_part, then try
 * open_at_once; when that gives no decision they take the root from walk_path_components and do
 * one relative open below it. Roots opened by the walk pass verify_root before they are returned.
 * For writes, open_below_root opens or creates the folder chain, while open_write_target and
 * create_write_temp work below a parent handle the caller already holds.
 */
#include "core/files/handle.h"

#include <optional>

#include "core/files/components.h"
#include "core/files/read_opening.h"
#include "core/files/write_temps.h"
#include "platform/error_kind.h"
#include "platform/fs.h"

namespace qv::files {

namespace fs = std::filesystem;
using platform::kAccessDelete;
using platform::kAccessGenericRead;
using platform::kAccessGenericWrite;
using platform::kAccessListDirectory;
using platform::kAccessReadAttributes;
using platform::kShareDelete;
using platform::kShareNone;
using platform::kShareRead;
using platform::kShareWrite;

namespace {

std::unexpected<HandleError> handle_error(HandleErrorKind kind, std::string what) {
  return std::unexpected(HandleError{kind, platform::SysError{0, std::move(what)}});
}

// The root handle must be the canonical root folder itself.
HandleResult<FileHandle> verify_root(FileHandle h, const ResolvedTarget& target) {
  // The link test comes before the kind test, so a root that is a link is reported as escapes_root
  // and not as not_a_directory. Every early return destroys `h` and so closes the root.
  auto info = platform::query_handle_info(h);
  if (!info) return std::unexpected(HandleError{HandleErrorKind::io, info.error()});
  if (info->reparse_point) return handle_error(HandleErrorKind::escapes_root, "root is a link");
  if (info->kind != platform::FileKind::directory)
    return handle_error(HandleErrorKind::not_a_directory, "root is not a folder");
  // The path is asked of the open handle, not of the name again, so a folder swapped in after the
  // guard's check shows up as a different path here.
  auto final_path = platform::handle_final_path(h);
  if (!final_path) return std::unexpected(HandleError{HandleErrorKind::io, final_path.error()});
  bool same = paths_equal_exact(*final_path, target.canonical_root) ||
              (is_unc_path(target.root_path) &&
               paths_equal_ignore_case(*final_path, target.canonical_root));
  if (!same) return handle_error(HandleErrorKind::changed, "root folder changed");
  return h;
}

HandleResult<FileHandle> open_configured_root(const ResolvedTarget& target, AccessMask access) {
  const std::string text = path_text(target.root_path);
  const auto comps = path_components(text, kHostPathStyle);
  if (!is_absolute_path(comps, kHostPathStyle))
    return handle_error(HandleErrorKind::escapes_root, "root is not absolute");
  // The volume root: the prefix (if any) and the root separator.
  std::size_t volume_len = 0;
  while (volume_len < comps.size() && comps[volume_len].kind != ComponentKind::root_dir) ++volume_len;
  // Counts the root separator itself. This relies on the absolute check above: without a root
  // separator the loop would stop at comps.size(), and first() below would be asked for one
  // component too many.
  ++volume_len;
  const fs::path volume =
      path_from_text(join_components(std::span(comps).first(volume_len), kHostPathStyle));
  const std::string remainder =
      join_components(std::span(comps).subspan(volume_len), kHostPathStyle);

  // The root is the volume itself, so there is nothing to open relatively and the volume gets the
  // caller's access directly.
  if (remainder.empty()) return platform::open_by_path(volume, access, kShareRead | kShareWrite);

  auto vol = platform::open_by_path(volume, kAccessGenericRead,
                                    kShareRead | kShareWrite | kShareDelete);
  // Only a permission error on a network root takes the direct open; any other failure is returned
  // as it is. The directly opened handle still goes through verify_root in walk_path_components.
  if (!vol) {
    // A share may refuse its root to an account that may open the folder.
    if (is_network_folder(target.root_path) && vol.error().kind == HandleErrorKind::io &&
        platform::io_error_kind(vol.error().error) == platform::IoErrorKind::permission_denied)
      return open_path_direct(target.root_path, access);
    return std::unexpected(vol.error());
  }
  return platform::open_relative(*vol, path_from_text(remainder), access,
                                 Disposition::open_existing, CreateOptions::directory_file,
                                 kShareRead | kShareWrite);
}

// Is `whole` the text that `root / relative` gives (`root` itself for an
// empty `relative`)? For the absolute POSIX roots of the link-free opens;
// false whenever unsure.
bool joins_to(const fs::path& whole, const fs::path& root, const fs::path& relative) {
  // Compares the native texts in place, so no joined path has to be built just to be compared.
  const auto& w = whole.native();
  const auto& r = root.native();
  const auto& rel = relative.native();
  if (rel.empty()) return w == r;
  if (r.empty() || r.front() != '/' || rel.front() == '/') return false;
  if (!w.starts_with(r) || !w.ends_with(rel)) return false;
  // A root such as "/" already ends in the separator, so "/" and "etc" join to 1 + 0 + 3 = 4
  // characters.
  const bool root_ends_in_separator = !r.empty() && r.back() == fs::path::preferred_separator;
  // Matching both ends is not enough: "/srv/data/x/b.txt" starts with "/srv/data" and ends with
  // "b.txt", but has 17 characters where the join has 9 + 1 + 5 = 15. The length rules out a gap
  // or an overlap, and the last test makes sure a separator stands between the parts.
  return w.size() == r.size() + (root_ends_in_separator ? 0 : 1) + rel.size() &&
         (root_ends_in_separator || w[r.size()] == fs::path::preferred_separator);
}

// Opens below a root by one lookup of the whole path that refuses every
// link, where the system has one. None when the step-by-step open must
// decide (any failure but a missing name, which both answer alike), so
// the error kinds stay those of the walk.
//
// The path is the canonical root with the relative part: reached with no
// link it is the very object the walk from the verified root handle
// reaches. With `reparse_free` the walk starts from the configured root
// instead, so that must be the canonical root's own text.
std::optional<HandleResult<FileHandle>> open_at_once([[maybe_unused]] const ResolvedTarget& target,
                                                     [[maybe_unused]] const fs::path& relative,
                                                     [[maybe_unused]] AccessMask access,
                                                     [[maybe_unused]] CreateOptions options,
                                                     [[maybe_unused]] platform::FileVersion* version = nullptr) {
  if constexpr (platform::kLinkFreePathOpens) {
    if (target.reparse_free && target.root_path.native() != target.canonical_root.native()) return std::nullopt;
    // The guard's target is usually this very path: it is not built again.
    std::optional<fs::path> built;
    // `path` refers either to the target's own path or to the one stored in `built`, which
    // therefore has to live as long as `path` does.
    const fs::path& path = joins_to(target.canonical_target, target.canonical_root, relative)
                               ? target.canonical_target
                               : built.emplace(relative.empty() ? target.canonical_root : target.canonical_root / relative);
    if (options == CreateOptions::non_directory_file) {
      // The guard's lookup was this very open (read_opening.h).
      if (ReadOpening* reading = ReadOpening::current()) {
        // A kept file is handed over together with the version recorded for it. With nothing kept
        // for this path, the lookup and open below go on as usual.
        if (auto kept = reading->take(path)) {
          if (version) *version = kept->version;
          return std::move(kept->file);
        }
      }
      // A file is opened for data only once a lookup found a regular file.
      std::optional<platform::FileKind> kind = target.found_kind;
      // found_kind describes canonical_target only, so a path with a different text is looked up
      // afresh, as is a target the guard recorded no kind for.
      if (!kind || path.native() != target.canonical_target.native()) {
        auto info = platform::lookup_without_links(path);
        if (!info) {
          // The two ways out differ for the caller: a result holding an error is final, while
          // nullopt sends it on to the walk.
          if (info.error().kind == HandleErrorKind::not_found) return std::unexpected(info.error());
          return std::nullopt;
        }
        kind = info->kind;
      }
      if (kind != platform::FileKind::file) return std::nullopt;
    }
    auto h = platform::open_without_links(path, access, options, version);
    // The name can vanish between the lookup and this open; that too is a final not_found.
    if (!h && h.error().kind != HandleErrorKind::not_found) return std::nullopt;
    return h;
  }
  return std::nullopt;
}

}  // namespace

HandleResult<FileHandle> walk_path_components(const ResolvedTarget& target,
                                              AccessMask extra_access) {
  // Read attributes are added even when the caller passes 0, because verify_root queries the
  // handle.
  const AccessMask access = extra_access | kAccessReadAttributes;
  // This tests the optional, not the result inside it: a missing root returns its error here and
  // the walk is not tried.
  if (auto quick = open_at_once(target, {}, access, CreateOptions::directory_file)) return std::move(*quick);
  HandleResult<FileHandle> h =
      target.reparse_free
          ? open_configured_root(target, access)
          : platform::open_by_path(target.canonical_root, access, kShareRead | kShareWrite);
  if (!h) return h;
  return verify_root(std::move(*h), target);
}

HandleResult<std::vector<FileHandle>> open_below_root(const ResolvedTarget& target,
                                                      const fs::path& relative_dir) {
  auto root = walk_path_components(target, 0);
  if (!root) return std::unexpected(root.error());
  std::vector<FileHandle> chain;
  chain.push_back(std::move(*root));

  const std::string text = path_text(relative_dir);
  // For "a/b" the chain ends up as root, a, b, so its last handle is the folder the caller asked
  // for.
  for (const PathComponent& c : path_components(text, kHostPathStyle)) {
    if (c.kind != ComponentKind::normal)
      return handle_error(HandleErrorKind::escapes_root, "not a plain name");
    const fs::path name = path_from_text(c.text);
    // Captures `chain` by reference: chain.back() is the parent of the current component at each
    // call, and moves one level down with each push_back.
    auto open = [&](Disposition d) {
      return platform::open_relative(chain.back(), name, kAccessReadAttributes, d,
                                     CreateOptions::directory_file, kShareRead | kShareWrite);
    };
    // Opening comes first so that an existing folder costs one call. The sequence runs once: if
    // the folder is removed again before the last open, the caller gets that error.
    auto next = open(Disposition::open_existing);
    if (!next && next.error().kind == HandleErrorKind::not_found) {
      next = open(Disposition::create_new);
      // Another writer made it first.
      if (!next && next.error().kind == HandleErrorKind::already_exists)
        next = open(Disposition::open_existing);
    }
    if (!next) return std::unexpected(next.error());  // `chain` closes every handle
    chain.push_back(std::move(*next));
  }
  return chain;
}

HandleResult<FileHandle> open_canonical_folder(const fs::path& folder) {
  auto canonical = platform::canonical(folder);
  if (!canonical) return std::unexpected(classify_open_error(canonical.error()));
  ResolvedTarget target;
  target.canonical_root = *canonical;
  target.canonical_target = folder;
  target.root_path = folder;
  // With this set, the walk starts from the folder's text as given and not from the resolved path,
  // so a link on the way is met instead of being resolved beforehand.
  target.reparse_free = true;
  return walk_path_components(target, 0);
}

HandleResult<FileHandle> open_path_direct(const fs::path& path, AccessMask access) {
  return platform::open_by_path(path, access, kShareRead | kShareWrite);
}

HandleResult<fs::path> relative_part(const ResolvedTarget& target) {
  if (target.reparse_free) return target.relative_path;
  const std::string t = path_text(target.canonical_target);
  const std::string r = path_text(target.canonical_root);
  bool below = path_starts_with_exact(t, r, kHostPathStyle) ||
               (is_unc_path(target.root_path) && path_starts_with_ignore_case(t, r, kHostPathStyle));
  if (!below) return handle_error(HandleErrorKind::escapes_root, "target outside its root");
  const auto tc = path_components(t, kHostPathStyle);
  const auto rc = path_components(r, kHostPathStyle);
  // Drops as many components as the root has, which the prefix check above makes possible.
  // "/srv/data" has 3 and "/srv/data/a/b.txt" has 5, leaving "a/b.txt"; a target equal to its root
  // leaves an empty path, which the callers take as the root itself.
  return path_from_text(join_components(std::span(tc).subspan(rc.size()), kHostPathStyle));
}

HandleResult<FileHandle> open_file_for_read(const ResolvedTarget& target, std::optional<platform::FileVersion>* version) {
  auto rel = relative_part(target);
  if (!rel) return std::unexpected(rel.error());
  if (rel->empty()) return handle_error(HandleErrorKind::is_a_directory, "the root is a folder");
  // A write's temporary file is half a file: never served.
  if (is_write_temp_name(path_text(rel->filename()))) return handle_error(HandleErrorKind::not_found, "not found");
  platform::FileVersion seen;
  if (auto quick = open_at_once(target, *rel, kAccessGenericRead, CreateOptions::non_directory_file, &seen)) {
    // `seen` is copied only when the quick open succeeded, so a failed one leaves the caller's
    // version untouched.
    if (version && *quick) *version = seen;
    return std::move(*quick);
  }
  auto root = walk_path_components(target, 0);
  if (!root) return root;
  // On Windows, sharing delete lets others rename or delete the file while it is being read.
  return platform::open_relative(*root, *rel, kAccessGenericRead, Disposition::open_existing,
                                 CreateOptions::non_directory_file,
                                 kShareRead | kShareWrite | kShareDelete);
}

HandleResult<FileHandle> open_folder_for_list(const ResolvedTarget& target) {
  auto rel = relative_part(target);
  if (!rel) return std::unexpected(rel.error());
  // Here the root handle is the result itself, so it needs the list right; below, the root is only
  // a base for the relative open and gets no extra access.
  if (rel->empty()) return walk_path_components(target, kAccessListDirectory);
  if (auto quick = open_at_once(target, *rel, kAccessListDirectory | kAccessReadAttributes,
                                CreateOptions::directory_file))
    return std::move(*quick);
  auto root = walk_path_components(target, 0);
  if (!root) return root;
  return platform::open_relative(*root, *rel, kAccessListDirectory | kAccessReadAttributes,
                                 Disposition::open_existing, CreateOptions::directory_file,
                                 kShareRead | kShareWrite);
}

// Asks for attributes only, so the content is neither read nor changed. A file that does not exist
// yet gives an error and is not created.
HandleResult<FileHandle> open_write_target(const FileHandle& parent, const fs::path& name) {
  return platform::open_relative(parent, name, kAccessReadAttributes, Disposition::open_existing,
                                 CreateOptions::non_directory_file,
                                 kShareRead | kShareWrite | kShareDelete);
}

// create_new refuses a name already taken, so another write's temporary file is never overwritten.
// On Windows, delete access is what allows renaming or deleting through this handle, and sharing
// nothing keeps others from opening the half-written file.
HandleResult<FileHandle> create_write_temp(const FileHandle& parent, const fs::path& temp_name) {
  return platform::open_relative(parent, temp_name, kAccessGenericWrite | kAccessDelete,
                                 Disposition::create_new, CreateOptions::non_directory_file,
                                 kShareNone);
}

}  // namespace qv::files
