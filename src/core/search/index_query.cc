/*
 * Turns a search request into a normalized filter, hashes that filter and tests index entries
 * against it. build_index_query refuses bad input and then folds, sorts and trims;
 * entry_matches_query relies on that form, since its binary search needs sorted extensions and it
 * folds just the entry's side of each comparison. Changing the folding on one side alone would
 * make matches disappear.
 */
#include "core/search/index_query.h"

#include <algorithm>

#include "core/base/siphash.h"
#include "core/base/text.h"
#include "platform/unicode.h"

namespace qv::search {

namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Does the lower-case ASCII needle occur in the haystack, folding A-Z?
bool ascii_contains_folded(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  // The last start at which the needle still fits: 10 bytes against a needle of 3 give 7, so hay[i
  // + k] stays in range. The size test above keeps this subtraction from wrapping.
  const std::size_t last = hay.size() - needle.size();
  // Reads the first byte unasked, so the needle must not be empty; entry_matches_query calls this
  // after checking that.
  const char first = needle[0];
  for (std::size_t i = 0; i <= last; ++i) {
    if (ascii_lower(hay[i]) != first) continue;
    std::size_t k = 1;
    while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

std::string lower_name(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  return platform::lowercase_full(text);
}

SearchResult<IndexQuery> build_index_query(const SearchRequest& r, const Scope& scope) {
  const auto bad = search_error(SearchErrorKind::invalid_request);
  if (r.modified_since_ms && r.modified_before_ms && *r.modified_since_ms >= *r.modified_before_ms) return bad;
  if (r.name.size() > 512) return bad;
  if (r.extensions.size() > 32) return bad;
  const std::uint64_t limit = r.limit.value_or(kDefaultLimit);
  if (limit == 0 || limit > 100) return bad;
  if (r.cursor && (r.cursor->size() > 64 || r.refresh)) return bad;

  IndexQuery q;
  if (r.root) {
    auto it = std::find_if(scope.roots.begin(), scope.roots.end(),
                           [&](const auto& root) { return root.first == *r.root; });
    if (it == scope.roots.end()) return bad;
    // The filter keeps the root's position in scope.roots, which is what entry_matches_query
    // compares with e.root.
    q.root = static_cast<std::uint32_t>(it - scope.roots.begin());
  }
  for (const std::string& ext : r.extensions) {
    std::string_view e(ext);
    while (!e.empty() && e.front() == '.') e.remove_prefix(1);
    if (e.empty() || e.size() > 32 || e.find_first_of(".:/\\") != std::string_view::npos) return bad;
    q.extensions.push_back(lower_name(e));
  }
  std::sort(q.extensions.begin(), q.extensions.end());
  // ".TXT", "txt" and "..Txt" all end as one "txt", so neither order nor spelling changes the
  // fingerprint.
  q.extensions.erase(std::unique(q.extensions.begin(), q.extensions.end()), q.extensions.end());
  q.modified_since = r.modified_since_ms;
  q.modified_before = r.modified_before_ms;
  q.name = lower_name(trim_white_space(r.name));
  q.limit = static_cast<std::uint32_t>(limit);
  return q;
}

std::uint64_t index_query_fingerprint(const IndexQuery& q) {
  SipHasher13 h;
  // A presence flag precedes each optional value, so that no root and root 0 feed different input
  // to the hash.
  h.write_u64(q.root ? 1 : 0);
  if (q.root) h.write_u64(*q.root);
  h.write_str(q.name);
  h.write_u64(q.extensions.size());
  for (const auto& e : q.extensions) h.write_str(e);
  h.write_u64(q.modified_since ? 1 : 0);
  if (q.modified_since) h.write_u64(*q.modified_since);
  h.write_u64(q.modified_before ? 1 : 0);
  if (q.modified_before) h.write_u64(*q.modified_before);
  return h.finish();
}

bool entry_matches_query(const IndexQuery& q, const EntryView& e) {
  if (q.root && e.root != *q.root) return false;
  // An entry without a modified time fails once either bound is set. With bounds 100 and 200, a
  // time of 100 passes and 200 does not.
  if (q.modified_since && (!e.modified_ms || *e.modified_ms < *q.modified_since)) return false;
  if (q.modified_before && (!e.modified_ms || *e.modified_ms >= *q.modified_before)) return false;
  const std::string_view file = e.file_name();
  if (!q.extensions.empty()) {
    if (e.directory || file == "..") return false;
    const std::size_t dot = file.rfind('.');
    // A leading dot starts no extension: ".profile" is refused, while "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string ext = lower_name(file.substr(dot + 1));
    if (!std::binary_search(q.extensions.begin(), q.extensions.end(), ext)) return false;
  }
  if (!q.name.empty()) {
    if (q.name.size() > file.size()) return false;
    if (is_ascii(q.name) && is_ascii(file)) return ascii_contains_folded(file, q.name);
    return platform::lowercase_full(file).find(q.name) != std::string::npos;
  }
  return true;
}

}  // namespace qv::search
