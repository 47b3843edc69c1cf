// One search over one scope (a set of roots sharing an index instance):
// the Everything back end first, its candidates filtered, ordered and
// checked on disk again, pages cut by count and bytes with cursors kept
// for 300 s; the built-in index when Everything is absent, cannot answer
// whole, or the cursor is the index's own.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "core/access/access_runtime.h"
#include "core/search/service.h"

namespace qv::search {

// Who searches and under which access: checked for every hit.
struct HitContext {
  const access::AccessRuntime* runtime = nullptr;
  std::optional<stores::AgentTokenRecord> token;  // none: the window
  const std::atomic<bool>* cancel = nullptr;
};

// Whether the caller may see `path` (relative) below the root `alias`
// now: not cancelled, the token's folders (or, for the window, the policy)
// admit it, and the target's metadata can be read.
bool hit_is_authorized(const HitContext& ctx, const std::string& alias, std::string_view path);

// The hit of an index entry after checking it on disk: authorized, its
// canonical form outside the excluded folders, not a link, of the same
// kind; size and time as they are now.
std::optional<SearchHit> build_scope_hit(const EntryView& entry, const Scope& scope, const HitContext& ctx);

// Newest first (no time last), then root index, then path bytes.
void sort_scope_hits(std::vector<ScopeHit>& hits);

// How many of `folders` equal (component by component) one of `listed`.
std::size_t count_listed_roots(const std::vector<std::filesystem::path>& folders,
                               const std::vector<std::filesystem::path>& listed);

// The page of one scope. `all_roots` are every root the caller may search
// (their local folders go to Everything); `cancel` is the search's
// access-generation flag. A scanning built-in page names its instance for
// background work.
SearchResult<IndexPage> search_roots(SearchService& service, const IndexInstancePtr& instance, const files::RootMap& roots,
                                     const files::RootMap& all_roots, const SearchRequest& request, const HitContext& ctx);

// The same road answering only states, flags and back end (the back-end
// preparation's probe): no hits, no cursor.
SearchResult<IndexPage> search_backend_status(SearchService& service, const IndexInstancePtr& instance,
                                              const files::RootMap& roots, const files::RootMap& all_roots,
                                              const SearchRequest& request, const HitContext& ctx);

}  // namespace qv::search
