// Filling and merging pages of search hits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/search/types.h"

namespace qv::search {

// Serialized hits of one page stay within this many bytes; a page's
// budget starts at kPageBudgetStart for the rest of the answer.
inline constexpr std::size_t kPageByteLimit = 49'152;
inline constexpr std::size_t kPageBudgetStart = 512;

// Adds `hit` when the page holds fewer than `limit` hits and the hit's JSON
// text plus one separating byte keeps `budget` at or below the byte limit;
// the budget grows by that size. False when the hit was refused.
bool push_page_hit(IndexPage& page, SearchHit hit, std::uint32_t limit, std::size_t& budget);

// Hit order: newest first (hits without a time last), then root alias,
// then path, both in byte order.
bool hit_before(const SearchHit& a, const SearchHit& b);

// Joins two pages: hits merged in hit order and cut to `limit`, scopes by
// root alias, complete only when neither page had a next cursor, nothing
// was cut and both were complete; scanning when either scans; no cursor;
// the first page's back end; the smaller retry hint. No background index.
IndexPage merge_search_pages(IndexPage first, IndexPage second, std::uint32_t limit);

}  // namespace qv::search
