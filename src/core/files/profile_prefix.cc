/*
 * Moves a path from the profile folder as the system reports it to that folder's canonical
 * location, leaving paths outside the profile unchanged. The work is done on text with an explicit
 * path style; only canonicalize_profile_prefix asks the system.
 */
#include "core/files/profile_prefix.h"

#include <algorithm>

#include "core/files/canonical.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace qv::files {

namespace fs = std::filesystem;

std::optional<std::string> strip_base_ignore_case(std::string_view path, std::string_view base,
                                                  PathStyle style) {
  // A ".." would make the prefix match meaningless: C:\base\..\x starts with C:\base but lies
  // outside it.
  const auto comps = path_components(path, style);
  if (std::any_of(comps.begin(), comps.end(),
                  [](const PathComponent& c) { return c.kind == ComponentKind::parent_dir; }))
    return std::nullopt;
  if (!path_starts_with_ignore_case(path, base, style)) return std::nullopt;
  const std::size_t n = path_components(base, style).size();
  return join_components(std::span(comps).subspan(n), style);
}

std::optional<fs::path> strip_base_ignore_case(const fs::path& path, const fs::path& base) {
  auto rest = strip_base_ignore_case(path_text(path), path_text(base), kHostPathStyle);
  if (!rest) return std::nullopt;
  return path_from_text(*rest);
}

std::string rebase_profile_prefix(std::string_view path, std::string_view reported,
                                  std::string_view canonical, PathStyle style) {
  // The profile folder is no link: nothing to move.
  if (auto same = strip_base_ignore_case(reported, canonical, style); same && same->empty())
    return std::string(path);
  auto rest = strip_base_ignore_case(path, reported, style);
  if (!rest) return std::string(path);
  std::string out(canonical);
  if (rest->empty()) return out;
  // A canonical folder that is a drive root already ends in a separator and must not get a second
  // one.
  if (out.empty() || !is_path_separator(out.back(), style))
    out += style == PathStyle::windows ? '\\' : '/';
  return out + *rest;
}

fs::path canonicalize_profile_prefix(fs::path path) {
  const auto reported = platform::profile_dir();
  if (!reported) return path;
  auto resolved = platform::canonical(*reported);
  // If the profile cannot be resolved, the reported folder serves as its own canonical form and
  // the path stays where it is.
  const fs::path canonical = resolved ? strip_verbatim_prefix(*resolved) : *reported;
  return path_from_text(rebase_profile_prefix(path_text(path), path_text(*reported),
                                              path_text(canonical), kHostPathStyle));
}

}  // namespace qv::files
