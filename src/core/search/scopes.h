// What every scope of a search shares: the folders it leaves out, the
// identity that picks its index instance, and the merging of two pages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files/guard.h"
#include "core/search/service.h"

namespace qv::search {

// Labels of index identities besides a requested root alias.
inline constexpr const char* kLabelScopedToken = "__scoped_token__";
inline constexpr const char* kLabelNetworkRoots = "__network_roots__";

// The fixed exclusions, then each protected folder that holds none of the
// scope's roots.
std::vector<std::filesystem::path> collect_excluded_folders(const SearchService& service, const files::RootMap& roots);

// Appends the canonical form of `folder` (as given when it has none)
// unless an equal folder is listed already.
void push_unique_root(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder);

// The 64-bit identity of a labelled scope: SipHash-1-3 of the label, 0xFF,
// the number of roots and each alias with its folder.
std::uint64_t index_identity_hash(const files::RootMap& roots, std::string_view label);

// The index instance of a scope: the default instance without a label,
// else the instance whose cache file in search-indexes is named by the
// identity hash.
IndexInstancePtr index_instance_identity(SearchService& service, const files::RootMap& roots,
                                         const std::optional<std::string>& label);

}  // namespace qv::search
