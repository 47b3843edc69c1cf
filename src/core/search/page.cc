#include "core/search/page.h"

#include <algorithm>

#include "core/search/request.h"

namespace qv::search {

bool push_page_hit(IndexPage& page, SearchHit hit, std::uint32_t limit, std::size_t& budget) {
  const std::size_t size = serialize_search_hit(hit).size() + 1;
  if (page.hits.size() >= limit || budget + size > kPageByteLimit) return false;
  budget += size;
  page.hits.push_back(std::move(hit));
  return true;
}

bool hit_before(const SearchHit& a, const SearchHit& b) {
  if (a.modified_ms.has_value() != b.modified_ms.has_value()) return a.modified_ms.has_value();
  if (a.modified_ms && *a.modified_ms != *b.modified_ms) return *a.modified_ms > *b.modified_ms;
  if (a.root != b.root) return a.root < b.root;
  return a.path < b.path;
}

IndexPage merge_search_pages(IndexPage first, IndexPage second, std::uint32_t limit) {
  IndexPage out;
  out.hits = std::move(first.hits);
  out.hits.insert(out.hits.end(), std::make_move_iterator(second.hits.begin()),
                  std::make_move_iterator(second.hits.end()));
  std::stable_sort(out.hits.begin(), out.hits.end(), hit_before);
  const bool cut = out.hits.size() > limit;
  if (cut) out.hits.resize(limit);
  out.scopes = std::move(first.scopes);
  out.scopes.insert(out.scopes.end(), second.scopes.begin(), second.scopes.end());
  std::stable_sort(out.scopes.begin(), out.scopes.end(),
                   [](const RootState& a, const RootState& b) { return a.root < b.root; });
  out.complete = !first.next_cursor && !second.next_cursor && !cut && first.complete && second.complete;
  out.scanning = first.scanning || second.scanning;
  out.backend = std::move(first.backend);
  if (first.retry_after_ms && second.retry_after_ms)
    out.retry_after_ms = std::min(*first.retry_after_ms, *second.retry_after_ms);
  else
    out.retry_after_ms = first.retry_after_ms ? first.retry_after_ms : second.retry_after_ms;
  return out;
}

}  // namespace qv::search
