#include "core/search/entries.h"

#include <algorithm>

namespace qv::search {

std::strong_ordering compare_entries(const EntryView& a, const EntryView& b) {
  if (a.modified_ms.has_value() != b.modified_ms.has_value())
    return a.modified_ms.has_value() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.modified_ms && *a.modified_ms != *b.modified_ms)
    return *a.modified_ms > *b.modified_ms ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.root != b.root) return a.root <=> b.root;
  // Byte order: compare as unsigned characters.
  int c = a.path.compare(b.path);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

EntryView EntryList::view(const Rec& r) const {
  EntryView v;
  v.path = std::string_view(text_).substr(r.offset, r.length);
  v.root = r.root;
  v.directory = (r.flags & 1) != 0;
  if (r.flags & 2) v.modified_ms = r.modified_ms;
  return v;
}

EntryView EntryList::operator[](std::size_t i) const { return view(recs_[i]); }

void EntryList::reserve(std::size_t entries, std::size_t path_bytes) {
  recs_.reserve(entries);
  text_.reserve(path_bytes);
}

void EntryList::push(std::string_view path, std::uint32_t root, bool directory,
                     std::optional<std::uint64_t> modified_ms) {
  Rec r;
  r.modified_ms = modified_ms.value_or(0);
  r.offset = static_cast<std::uint32_t>(text_.size());
  r.length = static_cast<std::uint32_t>(path.size());
  r.root = root;
  r.flags = static_cast<std::uint8_t>((directory ? 1 : 0) | (modified_ms ? 2 : 0));
  text_.append(path);
  recs_.push_back(r);
}

void EntryList::sort() {
  // compare_entries on the records themselves, without making views.
  auto less = [this](const Rec& a, const Rec& b) {
    const bool ta = (a.flags & 2) != 0, tb = (b.flags & 2) != 0;
    if (ta != tb) return ta;
    if (ta && a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
    if (a.root != b.root) return a.root < b.root;
    return std::string_view(text_).substr(a.offset, a.length) < std::string_view(text_).substr(b.offset, b.length);
  };
  if (recs_.size() <= 20) {
    // Insertion sort for small lists; stable like the merge sort below.
    for (std::size_t i = 1; i < recs_.size(); ++i) {
      Rec cur = recs_[i];
      std::size_t j = i;
      while (j > 0 && less(cur, recs_[j - 1])) {
        recs_[j] = recs_[j - 1];
        --j;
      }
      recs_[j] = cur;
    }
    return;
  }
  std::stable_sort(recs_.begin(), recs_.end(), less);
}

bool EntryList::sorted() const {
  for (std::size_t i = 1; i < recs_.size(); ++i)
    if (compare_entries(view(recs_[i - 1]), view(recs_[i])) > 0) return false;
  return true;
}

void EntryList::clear() {
  text_.clear();
  recs_.clear();
}

bool same_index_scope(const Scope& a, const Scope& b) {
  if (a.roots.size() != b.roots.size() || a.excluded.size() != b.excluded.size()) return false;
  for (std::size_t i = 0; i < a.roots.size(); ++i) {
    if (a.roots[i].first != b.roots[i].first) return false;
    if (a.roots[i].second != b.roots[i].second) return false;
  }
  for (std::size_t i = 0; i < a.excluded.size(); ++i)
    if (a.excluded[i] != b.excluded[i]) return false;
  return true;
}

}  // namespace qv::search
