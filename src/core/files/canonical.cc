#include "core/files/canonical.h"

#include <string>
#include <vector>

#include "core/files/components.h"
#include "core/files/guard.h"
#include "core/base/text.h"
#include "platform/fs.h"
#include "platform/volume.h"

namespace qv::files {

namespace fs = std::filesystem;

Result<fs::path> canonical_path(const fs::path& p) {
  auto direct = platform::canonical(p);
  if (direct) return *direct;

  const std::string text = path_text(p);
  const auto comps = path_components(text, kHostPathStyle);
  std::vector<std::size_t> ends;
  const std::string joined = join_components(comps, kHostPathStyle, ends);
  // The parents that may stand in: the first k - 1 components for k from
  // the whole path down to just above its drive, share or file-system root
  // ("C:" alone would name the drive's current folder).
  std::size_t lowest = comps.size() + 1;
  for (std::size_t k = comps.size(); k > 1; --k) {
    const ComponentKind kind = comps[k - 1].kind;
    if (kind == ComponentKind::root_dir || kind == ComponentKind::prefix) break;
    lowest = k;
  }
  if (lowest > comps.size()) return fail(direct.error().message());
  const auto parent_of = [&](std::size_t k) { return path_from_text(std::string_view(joined).substr(0, ends[k - 2])); };
  // A parent that resolves has parents that resolve: the deepest one is
  // found by halving, with a few queries however deep the path.
  auto found = platform::canonical(parent_of(lowest));
  if (!found) return fail(found.error().message());
  std::size_t good = lowest, bad = comps.size() + 1;
  while (bad - good > 1) {
    const std::size_t mid = good + (bad - good) / 2;
    if (auto c = platform::canonical(parent_of(mid))) {
      good = mid;
      found = std::move(c);
    } else {
      bad = mid;
    }
  }
  fs::path out = std::move(*found);
  for (std::size_t i = good - 1; i < comps.size(); ++i)
    if (comps[i].kind == ComponentKind::normal) out /= path_from_text(comps[i].text);
  return out;
}

std::optional<fs::path> canonical_long_path(const fs::path& p) {
  auto c = platform::canonical(p);
  if (!c) return std::nullopt;
  if (paths_equal_host_case(*c, p)) return *c;
  // The forms differ: only 8.3 short names may explain it, never a link.
  PathStatus free = is_network_folder(p) ? check_network_folder_online(p) : ensure_no_reparse_points(p);
  if (!free) return std::nullopt;
  auto long_form = platform::long_path_name(p);
  if (!long_form) return std::nullopt;
  if (paths_equal_host_case(*long_form, *c)) return *c;
  return std::nullopt;
}

std::string strip_verbatim_prefix(std::string_view text, PathStyle style) {
  const auto comps = path_components(text, style);
  if (comps.empty() || comps[0].kind != ComponentKind::prefix ||
      comps[0].prefix != PrefixKind::verbatim_disk)
    return std::string(text);
  std::size_t units = 0;
  for (char32_t c : utf8_decode(text)) units += c >= 0x10000 ? 2 : 1;
  if (units < 6 || units > 204) return std::string(text);
  return std::string(text.substr(4));
}

fs::path strip_verbatim_prefix(const fs::path& p) {
  const std::string text = path_text(p);
  std::string stripped = strip_verbatim_prefix(text, kHostPathStyle);
  return stripped.size() == text.size() ? p : path_from_text(stripped);
}

}  // namespace qv::files
