/*
 * Finds out whether a write target is git metadata, trying the cheapest evidence first.
 * git_metadata_write looks for ".git" among the target's own names without touching the file
 * system; then it climbs from the target's folder to the root, and in each folder follows a ".git"
 * pointer or link and looks for the entries that make a repository. The first match ends the
 * search. Nothing is cached, so an answer describes only the moment of the call.
 */
#include "core/files/git_metadata_guard.h"

#include <vector>

#include "core/files/canonical.h"
#include "platform/fs.h"

namespace qv::files {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxPointerBytes = 64 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_named(const PathComponent& c, std::string_view name) {
  return c.kind == ComponentKind::normal && component_eq_ignore_case(c.text, name);
}

// `text` with "." dropped and each ".." taking the name before it away (a
// ".." at the root stays at the root).
std::string lexically_normal(std::string_view text, PathStyle style) {
  const std::vector<PathComponent> comps = path_components(text, style);
  std::vector<PathComponent> out;
  // The first `fixed` components are never removed. "/a/../../c" gives "/c": the first ".." takes
  // "a", the second is dropped at the root. Without a root `fixed` stays 0 and "a/../../c" gives
  // "../c".
  std::size_t fixed = 0;  // prefix and root separator
  for (const PathComponent& c : comps) {
    if (c.kind == ComponentKind::prefix || c.kind == ComponentKind::root_dir) {
      out.push_back(c);
      fixed = out.size();
    } else if (c.kind == ComponentKind::cur_dir) {
      continue;
    } else if (c.kind == ComponentKind::parent_dir) {
      if (out.size() > fixed && out.back().kind == ComponentKind::normal) out.pop_back();
      else if (fixed == 0) out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  return join_components(out, style);
}

// Does a name `name` exist in the folder whose text is `dir`, or is it the
// name the write creates there?
bool present(const std::string& dir, const PathComponent& child, std::string_view name) {
  if (is_named(child, name)) return true;
  std::string p = dir;
  if (!p.empty() && !is_path_separator(p.back(), kHostPathStyle)) p += kHostPathStyle == PathStyle::windows ? '\\' : '/';
  p += name;
  return platform::symlink_metadata_of_text(p).has_value();
}

// Ignores case on POSIX hosts too, which can only refuse more than an exact comparison would.
bool lies_in(const fs::path& target, const fs::path& folder) { return path_starts_with_ignore_case(target, folder); }

// The folder the ".git" entry `entry` (in folder `dir`) points to: a
// pointer file's folder or a link's target, in lexical and canonical form.
std::vector<fs::path> pointed_folders(const std::string& dir, const std::string& entry) {
  std::vector<fs::path> out;
  auto meta = platform::symlink_metadata_of_text(entry);
  if (!meta) return out;
  if (meta->kind == platform::FileKind::symlink) {
    if (auto c = canonical_path(path_from_text(entry)); c && !paths_equal_exact(*c, path_from_text(entry)))
      out.push_back(strip_verbatim_prefix(*c));
    return out;
  }
  // A real ".git" folder points nowhere else: targets inside it are caught by name, and the files
  // beside it are not refused on its account.
  if (meta->kind != platform::FileKind::file) return out;
  auto text = platform::read_file(path_from_text(entry), kMaxPointerBytes);
  if (!text) return out;
  auto target = gitdir_pointer_target(*text, dir, kHostPathStyle);
  if (!target) return out;
  fs::path lexical = path_from_text(*target);
  // The target is canonical, so a pointer that leads through a link matches only by its canonical
  // form. The lexical form is kept as well, so that the pointer still counts when canonicalisation
  // fails.
  if (auto c = canonical_path(lexical)) out.push_back(strip_verbatim_prefix(*c));
  out.push_back(std::move(lexical));
  return out;
}

}  // namespace

std::string_view git_metadata_text(GitMetadata what) {
  switch (what) {
    case GitMetadata::git_entry: return "the target is a .git entry (a repository's folder or its pointer)";
    case GitMetadata::inside_git_folder: return "the target is inside a .git folder";
    case GitMetadata::pointer_target: return "the target is in the folder a .git pointer names";
    case GitMetadata::git_directory:
      return "the target is in a repository's own folder (HEAD with objects and refs, or with commondir) or would "
             "make one";
  }
  return "the target is git metadata";
}

std::optional<GitMetadata> git_metadata_by_name(std::string_view path, PathStyle style) {
  const std::vector<PathComponent> comps = path_components(path, style);
  // The first ".git" decides: "/r/.git" is the entry, while "/r/.git/.git" and "/r/.git/config"
  // are inside the folder. Whole names are compared, so ".gitignore" does not match.
  for (std::size_t i = 0; i < comps.size(); ++i)
    if (is_named(comps[i], ".git")) return i + 1 == comps.size() ? GitMetadata::git_entry : GitMetadata::inside_git_folder;
  return std::nullopt;
}

std::optional<std::string> gitdir_pointer_target(std::string_view text, std::string_view dir, PathStyle style) {
  constexpr std::string_view kPrefix = "gitdir:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  if (const std::size_t end = text.find_first_of("\r\n"); end != std::string_view::npos) text = text.substr(0, end);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (is_absolute_path(text, style)) return lexically_normal(text, style);
  // With `dir` "/r/w", "gitdir: ../.git/worktrees/w" joins to "/r/w/../.git/worktrees/w" and
  // becomes "/r/.git/worktrees/w".
  std::string joined(dir);
  if (!joined.empty() && !is_path_separator(joined.back(), style)) joined += style == PathStyle::windows ? '\\' : '/';
  joined += text;
  return lexically_normal(joined, style);
}

std::optional<GitMetadata> git_metadata_write(const fs::path& target) {
  const std::string text = path_text(target);
  if (auto by_name = git_metadata_by_name(text, kHostPathStyle)) return by_name;
  const std::vector<PathComponent> comps = path_components(text, kHostPathStyle);
  std::vector<std::size_t> ends;
  const std::string joined = join_components(comps, kHostPathStyle, ends);
  // Stays at the component count when there is no root separator, so the walk below does nothing.
  std::size_t root = comps.size();
  for (std::size_t i = 0; i < comps.size(); ++i)
    if (comps[i].kind == ComponentKind::root_dir) {
      root = i;
      break;
    }
  // Each folder from the target's up to the root, with the name on the
  // way to the target below it.
  for (std::size_t k = comps.size(); k-- > root + 1;) {
    // ends[k - 1] is the length of the first k components joined, so comps[k] is the name just
    // below `dir`. For "/srv/r/a" the folders are "/srv/r", "/srv" and "/"; the target itself is
    // not searched as a folder.
    const std::string dir = joined.substr(0, ends[k - 1]);
    const PathComponent& child = comps[k];
    std::string entry = dir;
    if (!is_path_separator(entry.back(), kHostPathStyle)) entry += kHostPathStyle == PathStyle::windows ? '\\' : '/';
    entry += ".git";
    for (const fs::path& folder : pointed_folders(dir, entry))
      if (lies_in(target, folder)) return GitMetadata::pointer_target;
    // HEAD is asked for first, so an ordinary folder without one costs a single lookup here. With
    // HEAD and objects in "/b", creating "/b/refs" completes the repository and is reported.
    if (present(dir, child, "HEAD") &&
        ((present(dir, child, "objects") && present(dir, child, "refs")) || present(dir, child, "commondir")))
      return GitMetadata::git_directory;
  }
  return std::nullopt;
}

}  // namespace qv::files
