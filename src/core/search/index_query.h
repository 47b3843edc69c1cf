// The normalized filter of one index search, its fingerprint, and the test
// of an entry against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/search/entries.h"
#include "core/search/types.h"

namespace qv::search {

struct IndexQuery {
  std::optional<std::uint32_t> root;  // restricts hits to one root of the scope
  std::optional<std::uint64_t> modified_since;   // at or after
  std::optional<std::uint64_t> modified_before;  // before
  std::string name;                    // trimmed, lower-cased; may be empty
  std::vector<std::string> extensions; // lower-cased, sorted, unique; empty = any
  std::uint32_t limit = 30;            // 1..100
};

// Checks and normalizes a request against the scope's roots; every broken
// rule is invalid_request: since not below before, a name over 512 bytes,
// more than 32 extensions, a limit of 0 or over 100 (30 when absent), a
// cursor over 64 bytes or together with refresh, an unknown root alias,
// or an extension that is empty after its leading dots, over 32 bytes or
// holding ".", "/", ":" or "\".
SearchResult<IndexQuery> build_index_query(const SearchRequest& request, const Scope& scope);

// SipHash-1-3 (keys 0) of everything but the limit, so a continuation may
// go on with another page size.
std::uint64_t index_query_fingerprint(const IndexQuery& query);

// Root, time range, extension (files only) and name (case-insensitive
// substring of the file name) of an entry.
bool entry_matches_query(const IndexQuery& query, const EntryView& entry);

// The lower case used for names and extensions: ASCII folding for ASCII
// text, full Unicode lower-casing otherwise.
std::string lower_name(std::string_view text);

}  // namespace qv::search
