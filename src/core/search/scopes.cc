#include "core/search/scopes.h"

#include <fmt/format.h>

#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/base/siphash.h"

namespace qv::search {

namespace fs = std::filesystem;

std::vector<fs::path> collect_excluded_folders(const SearchService& service, const files::RootMap& roots) {
  std::vector<fs::path> out = service.fixed_exclusions;
  std::vector<fs::path> canonical_roots;
  for (const auto& [alias, folder] : roots) canonical_roots.push_back(files::canonical_long_path(folder).value_or(folder));
  for (const fs::path& p : service.protected_folders) {
    const bool holds_root = std::any_of(canonical_roots.begin(), canonical_roots.end(),
                                        [&](const fs::path& r) { return files::path_starts_with_ignore_case(r, p); });
    if (!holds_root) push_unique_root(out, p);
  }
  return out;
}

void push_unique_root(std::vector<fs::path>& list, const fs::path& folder) {
  fs::path c = files::canonical_path(folder).value_or(folder);
  for (const fs::path& listed : list)
    if (files::paths_equal_exact(listed, c)) return;
  list.push_back(std::move(c));
}

std::uint64_t index_identity_hash(const files::RootMap& roots, std::string_view label) {
  SipHasher13 h;
  h.write_str(label);
  h.write_u64(roots.size());
  for (const auto& [alias, folder] : roots) {
    h.write_str(alias);
    h.write_path(folder);
  }
  return h.finish();
}

IndexInstancePtr index_instance_identity(SearchService& service, const files::RootMap& roots,
                                         const std::optional<std::string>& label) {
  if (!label) return service.default_instance;
  const fs::path identity =
      service.search_indexes_dir / fmt::format("{:016x}.json", index_identity_hash(roots, *label));
  return service.instance_for(identity);
}

}  // namespace qv::search
