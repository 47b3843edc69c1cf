#include "core/files/canonical.h"

#include <string>
#include <vector>

#include "core/files/components.h"
#include "core/files/guard.h"
#include "core/base/text.h"
#include "platform/fs.h"
#include "platform/volume.h"

namespace qv {

namespace fs = std::filesystem;

Result<fs::path> canonical_path(const fs::path& p) {
  auto direct = platform::canonical(p);
  if (direct) return *direct;
  platform::SysError last = direct.error();

  const std::string text = path_text(p);
  const auto comps = path_components(text, kHostPathStyle);
  std::vector<std::string_view> missing;  // innermost first
  for (std::size_t k = comps.size(); k > 1; --k) {
    const ComponentKind last_kind = comps[k - 1].kind;
    // A drive, share or file-system root has no parent ("C:" alone would
    // name the drive's current folder).
    if (last_kind == ComponentKind::RootDir || last_kind == ComponentKind::Prefix) break;
    if (last_kind == ComponentKind::Normal) missing.push_back(comps[k - 1].text);
    fs::path parent = path_from_text(join_components(std::span(comps).first(k - 1), kHostPathStyle));
    auto c = platform::canonical(parent);
    if (!c) {
      last = c.error();
      continue;
    }
    fs::path out = *c;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= path_from_text(*it);
    return out;
  }
  return fail(last.message());
}

std::optional<fs::path> canonical_long_path(const fs::path& p) {
  auto c = platform::canonical(p);
  if (!c) return std::nullopt;
  if (paths_equal_host_case(*c, p)) return *c;
  // The forms differ: only 8.3 short names may explain it, never a link.
  Status free = is_network_folder(p) ? check_network_folder_online(p) : ensure_no_reparse_points(p);
  if (!free) return std::nullopt;
  auto long_form = platform::long_path_name(p);
  if (!long_form) return std::nullopt;
  if (paths_equal_host_case(*long_form, *c)) return *c;
  return std::nullopt;
}

std::string strip_verbatim_prefix(std::string_view text, PathStyle style) {
  const auto comps = path_components(text, style);
  if (comps.empty() || comps[0].kind != ComponentKind::Prefix ||
      comps[0].prefix != PrefixKind::VerbatimDisk)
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

}  // namespace qv
