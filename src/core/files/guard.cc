#include "core/files/guard.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/files/bounded_call.h"
#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/files/read_opening.h"
#include "core/files/relative_text.h"
#include "core/files/write_temps.h"
#include "core/base/text.h"
#include "platform/error_kind.h"
#include "platform/fs.h"
#include "platform/handle.h"
#include "platform/volume.h"

namespace qv::files {

namespace fs = std::filesystem;

namespace {

// How long a metadata read on a network folder may take before the folder
// counts as offline.
constexpr std::chrono::milliseconds kNetworkQueryLimit{5000};

std::unexpected<PathRefusal> refuse(PathRefusal r) { return std::unexpected(r); }

// An absolute path's text and its ancestors, the path itself first, down
// to and including its drive or share root. Ancestors are prefixes of the
// one text, so a path of many components costs its length once, not once
// per ancestor.
struct AncestorChain {
  std::string text;
  std::vector<std::size_t> lengths;     // of each ancestor's text, deepest first
  std::vector<std::size_t> components;  // how many components each has
  std::size_t size() const { return lengths.size(); }
  std::string_view at(std::size_t i) const { return std::string_view(text).substr(0, lengths[i]); }
};

AncestorChain ancestor_chain(const fs::path& path) {
  AncestorChain out;
  const std::string text = path_text(path);
  const auto comps = path_components(text, kHostPathStyle);
  if (!is_absolute_path(comps, kHostPathStyle)) return out;
  std::vector<std::size_t> ends;
  out.text = join_components(comps, kHostPathStyle, ends);
  for (std::size_t k = comps.size(); k > 0; --k) {
    const ComponentKind last = comps[k - 1].kind;
    if (last == ComponentKind::prefix) break;
    out.lengths.push_back(ends[k - 1]);
    out.components.push_back(k);
    if (last == ComponentKind::root_dir) break;
  }
  return out;
}

// One metadata query per ancestor from `first` on. A path too long for the
// system fails its first query, so a long path ends the walk at once.
PathStatus walk_without_links(const AncestorChain& chain, std::size_t first = 0, std::size_t end = SIZE_MAX) {
  for (std::size_t i = first; i < std::min(end, chain.size()); ++i) {
    auto meta = platform::symlink_metadata_of_text(chain.at(i));
    if (!meta) {
      if (platform::is_not_found(meta.error())) continue;
      return refuse(PathRefusal::invalid_path);
    }
    if (meta->kind == platform::FileKind::symlink) return refuse(PathRefusal::reparse_points_not_authorized);
  }
  return {};
}

PathStatus folder_online_now(const fs::path& folder) {
  auto meta = platform::symlink_metadata(folder);
  if (!meta) return refuse(PathRefusal::network_folder_offline);
  if (meta->kind == platform::FileKind::symlink) return refuse(PathRefusal::reparse_points_not_authorized);
  const AncestorChain chain = ancestor_chain(folder);
  for (std::size_t i = 1; i < chain.size(); ++i) {
    auto m = platform::symlink_metadata_of_text(chain.at(i));
    if (!m) {
      if (platform::is_not_found(m.error()) || platform::io_error_kind(m.error()) == platform::IoErrorKind::permission_denied) continue;
      return refuse(PathRefusal::network_folder_offline);
    }
    if (m->kind == platform::FileKind::symlink) return refuse(PathRefusal::reparse_points_not_authorized);
  }
  return {};
}

struct CanonicalPair {
  fs::path root;
  fs::path target;
};

PathResult<CanonicalPair> canonicalize_root_and_target(const fs::path& root, const fs::path& target) {
  auto croot = platform::canonical(root);
  if (!croot) return refuse(canonicalize_refusal(root));
  auto ctarget = canonical_path(target);
  if (!ctarget) return refuse(canonicalize_refusal(root));
  return CanonicalPair{*croot, *ctarget};
}

}  // namespace

bool is_network_folder(const fs::path& folder) {
  return is_unc_path(folder) || platform::is_network_mount(folder);
}

PathRefusal canonicalize_refusal(const fs::path& root_folder) {
  return is_network_folder(root_folder) ? PathRefusal::network_folder_offline : PathRefusal::invalid_path;
}

namespace {

// The text checks of resolve_under_root, in its order: the root's folder
// and the relative path rebuilt from the validated segments.
struct LexicalTarget {
  const fs::path* root = nullptr;
  fs::path relative;
};

PathResult<LexicalTarget> resolve_lexically(const RootMap& roots, std::string_view alias, std::string_view relative) {
  auto it = roots.find(std::string(alias));
  if (it == roots.end()) return refuse(PathRefusal::unknown_root);
  auto text = checked_relative_text(relative, kHostPathStyle);
  if (!text) return std::unexpected(text.error());
  return LexicalTarget{&it->second, path_from_text(*text)};
}

// `root / relative` for a relative path of plain names, made from its
// text at once: appending to a copy of the root grows both the copy's text
// and its list of components again.
[[maybe_unused]] fs::path joined_below(const fs::path& root, const fs::path& relative) {
  const auto& r = root.native();
  const auto& rel = relative.native();
  const bool separated = !r.empty() && r.back() == fs::path::preferred_separator;
  fs::path::string_type text;
  text.reserve(r.size() + 1 + rel.size());
  text += r;
  if (!separated) text += fs::path::preferred_separator;
  text += rel;
  return fs::path(std::move(text));
}

// The guard's lookup as the read's own open (read_opening.h): a regular
// file opened for reading, or the open's error. None when this target is
// not opened here: no read asked, the root, a protected target (never
// opened for data), a write's temporary file (never served), or, where the
// system's open does not refuse other kinds itself, a path whose metadata
// does not show a regular file.
std::optional<std::expected<void, platform::HandleError>> open_for_the_read(
    [[maybe_unused]] const fs::path& target, [[maybe_unused]] const LexicalTarget& lexical,
    [[maybe_unused]] bool is_protected) {
  if constexpr (platform::kLinkFreePathOpens) {
    ReadOpening* reading = ReadOpening::current();
    if (!reading || is_protected || lexical.relative.empty()) return std::nullopt;
    const PathTextView relative(lexical.relative);
    const std::string_view name = relative.view().substr(relative.view().rfind('/') + 1);
    if (is_write_temp_name(name)) return std::nullopt;
    if (!platform::open_refuses_other_kinds()) {
      // One metadata query, no descriptor, tells first whether a regular
      // file stands there, so no device or FIFO is opened. It may follow a
      // link before the last name; the open below follows none, so it then
      // fails and the lookup decides.
      auto meta = platform::symlink_metadata(target);
      if (!meta || meta->kind != platform::FileKind::file) return std::nullopt;
    }
    platform::FileVersion version;
    auto file = platform::open_without_links(target, platform::kAccessGenericRead,
                                             platform::CreateOptions::non_directory_file, &version);
    if (!file) return std::unexpected(file.error());
    reading->keep(target, std::move(*file), version);
    return std::expected<void, platform::HandleError>{};
  }
  return std::nullopt;
}

// check_target_path in one lookup, where the system can look a whole
// path up refusing every link on it: a plain local root whose target
// (or, for a target not there yet, the root itself) is reached that way is
// its own canonical form, inside the root and free of links, which is all
// the canonicalisation and the walks would find. Every other answer (a
// link, no rights, a non-folder on the way, a missing or odd root, a
// network root) is left to them, so refusals keep their kinds. None when
// the full check must decide. `is_protected` tells whether the protected
// list holds the lexical target (answered "protected path" once the lookup
// settled it).
std::optional<ResolvedTarget> check_local_target_at_once([[maybe_unused]] const fs::path& root_folder,
                                                         [[maybe_unused]] LexicalTarget& lexical,
                                                         [[maybe_unused]] const ProtectedList& protected_paths,
                                                         [[maybe_unused]] bool& is_protected) {
  if constexpr (platform::kLinkFreePathOpens) {
    const fs::path& root = *lexical.root;
    // Both texts are the configured root: the lexical target is then the
    // canonical one.
    if (root.native() != root_folder.native() || !platform::is_plain_posix_absolute(PathTextView(root).view()))
      return std::nullopt;
    if (is_network_folder(root)) return std::nullopt;
    fs::path target = lexical.relative.empty() ? root : joined_below(root, lexical.relative);
    is_protected = protected_paths.holds(target);
    std::optional<platform::FileKind> kind;
    // A read's regular file is looked up by the read's open. A missing name
    // answers alike either way; any other failure of that open (a folder, a
    // FIFO, a link, no rights) is left to the lookup, so the answers stay
    // the lookup's.
    auto opened = open_for_the_read(target, lexical, is_protected);
    if (opened && *opened) {
      kind = platform::FileKind::file;
    } else {
      if (!opened || opened->error().kind != platform::HandleErrorKind::not_found) {
        auto found = platform::lookup_without_links(target);
        if (found) kind = found->kind;
        else if (found.error().kind != platform::HandleErrorKind::not_found) return std::nullopt;
      }
      if (!kind) {
        if (lexical.relative.empty()) return std::nullopt;
        // Missing below a root that is there: the names before the missing
        // one were looked up without a link, and those after it do not exist.
        auto root_found = platform::lookup_without_links(root);
        if (!root_found || root_found->kind != platform::FileKind::directory) return std::nullopt;
      }
    }
    ResolvedTarget out;
    out.canonical_root = root;
    out.canonical_target = std::move(target);
    out.root_path = root;
    out.relative_path = std::move(lexical.relative);  // the lexical target is not needed once settled here
    out.reparse_free = true;
    out.found_kind = kind;
    return out;
  }
  return std::nullopt;
}

// The rest of resolve_under_root: canonicalisation and containment.
PathResult<ResolvedTarget> resolve_canonically(LexicalTarget lexical) {
  const fs::path& root = *lexical.root;
  fs::path& rel = lexical.relative;
  const fs::path target = rel.empty() ? root : root / rel;
  PathResult<CanonicalPair> canon;
  if (is_network_folder(root)) {
    // An unreachable server can stall canonicalisation like any other query.
    auto bounded = call_within<PathResult<CanonicalPair>>(
        [root, target] { return canonicalize_root_and_target(root, target); }, kNetworkQueryLimit);
    canon = bounded ? std::move(*bounded) : refuse(PathRefusal::network_folder_offline);
  } else {
    canon = canonicalize_root_and_target(root, target);
  }
  if (!canon) return std::unexpected(canon.error());

  bool inside = path_starts_with_exact(canon->target, canon->root) ||
                (is_unc_path(root) && path_starts_with_ignore_case(canon->target, canon->root));
  if (!inside) return refuse(PathRefusal::path_escapes_root);

  ResolvedTarget out;
  out.canonical_root = std::move(canon->root);
  out.canonical_target = std::move(canon->target);
  out.root_path = root;
  out.relative_path = std::move(rel);
  out.reparse_free = false;
  return out;
}

}  // namespace

PathResult<ResolvedTarget> resolve_under_root(const RootMap& roots, std::string_view alias,
                                          std::string_view relative) {
  auto lexical = resolve_lexically(roots, alias, relative);
  if (!lexical) return std::unexpected(lexical.error());
  return resolve_canonically(std::move(*lexical));
}

PathResult<ResolvedTarget> check_target_path(const RootMap& roots, const fs::path& root_folder,
                                         const ProtectedList& protected_paths,
                                         std::string_view alias, std::string_view relative) {
  auto checked_text = resolve_lexically(roots, alias, relative);
  if (!checked_text) return std::unexpected(checked_text.error());
  bool is_protected = false;
  if (auto quick = check_local_target_at_once(root_folder, *checked_text, protected_paths, is_protected)) {
    // The lexical target is the canonical one: one protected check holds both.
    if (is_protected) return refuse(PathRefusal::protected_path);
    return std::move(*quick);
  }
  const fs::path lexical =
      checked_text->relative.empty() ? root_folder : root_folder / checked_text->relative;
  auto resolved = resolve_canonically(std::move(*checked_text));
  if (!resolved) return resolved;

  if (protected_paths.holds(lexical) || protected_paths.holds(resolved->canonical_target))
    return refuse(PathRefusal::protected_path);

  PathStatus links = is_network_folder(root_folder) ? check_network_path(root_folder, lexical)
                                                : ensure_no_reparse_points(lexical);
  if (!links) return std::unexpected(links.error());
  resolved->reparse_free = true;
  return resolved;
}

PathStatus ensure_no_reparse_points(const fs::path& path) {
  return walk_without_links(ancestor_chain(path));
}

PathStatus check_network_path(const fs::path& root, const fs::path& path) {
  // The ancestors below the root: those with more components than the
  // root, when the root is the one ancestor of its depth.
  AncestorChain chain = ancestor_chain(path);
  std::size_t below = chain.size();
  const std::string root_text = path_text(root);
  const std::size_t root_depth = path_components(root_text, kHostPathStyle).size();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain.components[i] != root_depth) continue;
    if (paths_equal_ignore_case(path_from_text(chain.at(i)), root)) below = i;
    break;
  }
  auto walked = call_within<PathStatus>([chain = std::move(chain), below] { return walk_without_links(chain, 0, below); },
                                    kNetworkQueryLimit);
  if (!walked) return refuse(PathRefusal::network_folder_offline);
  if (!*walked) return *walked;
  return check_network_folder_online(root);
}

PathStatus check_network_folder_online(const fs::path& folder) {
  auto answer = call_within<PathStatus>([folder] { return folder_online_now(folder); },
                                    kNetworkQueryLimit);
  if (!answer) return refuse(PathRefusal::network_folder_offline);
  return *answer;
}

}  // namespace qv::files
