#include "core/search/entries.h"

#include <algorithm>
#include <cstring>

namespace qv::search {

namespace {

// The path of a view as up to three pieces: folder, "/", name.
struct PathPieces {
  std::string_view piece[3];
  int count = 0;
  explicit PathPieces(const EntryView& e) {
    if (!e.folder.empty()) {
      piece[count++] = e.folder;
      piece[count++] = "/";
    }
    piece[count++] = e.name;
  }
};

// Byte order of two paths given in pieces, without joining them.
int compare_paths(const EntryView& a, const EntryView& b) {
  const PathPieces pa(a), pb(b);
  int ia = 0, ib = 0;
  std::size_t oa = 0, ob = 0;
  while (true) {
    while (ia < pa.count && oa == pa.piece[ia].size()) ++ia, oa = 0;
    while (ib < pb.count && ob == pb.piece[ib].size()) ++ib, ob = 0;
    if (ia == pa.count || ib == pb.count) return (ia == pa.count ? 0 : 1) - (ib == pb.count ? 0 : 1);
    const std::size_t n = std::min(pa.piece[ia].size() - oa, pb.piece[ib].size() - ob);
    if (int c = std::memcmp(pa.piece[ia].data() + oa, pb.piece[ib].data() + ob, n); c != 0) return c;
    oa += n;
    ob += n;
  }
}

}  // namespace

std::string EntryView::path() const {
  std::string out;
  out.reserve(path_size());
  if (!folder.empty()) {
    out += folder;
    out += '/';
  }
  out += name;
  return out;
}

std::string_view EntryView::file_name() const {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::strong_ordering compare_entries(const EntryView& a, const EntryView& b) {
  if (a.modified_ms.has_value() != b.modified_ms.has_value())
    return a.modified_ms.has_value() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.modified_ms && *a.modified_ms != *b.modified_ms)
    return *a.modified_ms > *b.modified_ms ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.root != b.root) return a.root <=> b.root;
  // Byte order: compare as unsigned characters.
  const int c = compare_paths(a, b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

EntryView EntryList::view(const Rec& r) const {
  EntryView v;
  const std::string& base = (r.flags & kInColumn) ? column_.text() : names_;
  v.name = std::string_view(base).substr(r.name_offset, r.name_length);
  v.root = folder_roots_[r.folder];
  v.directory = (r.flags & kDirectory) != 0;
  if (r.flags & kHasTime) v.modified_ms = r.time();
  v.folder = folder_text(r.folder);
  return v;
}

EntryView EntryList::operator[](std::size_t i) const { return view(recs_[i]); }

void EntryList::reserve(std::size_t entries, std::size_t name_bytes) {
  recs_.reserve(entries);
  names_.reserve(name_bytes);
}

namespace {

std::string folder_key(std::uint32_t root, std::string_view rel) {
  std::string key(reinterpret_cast<const char*>(&root), sizeof root);
  key += rel;
  return key;
}

}  // namespace

std::uint32_t EntryList::add_folder(std::uint32_t root, std::string_view rel) {
  // Folders added unlooked-up first, the earliest number of a text kept.
  for (; looked_up_folders_ < folder_roots_.size(); ++looked_up_folders_)
    folder_ids_.try_emplace(folder_key(folder_roots_[looked_up_folders_], folder_text(looked_up_folders_)),
                            looked_up_folders_);
  auto [it, added] = folder_ids_.try_emplace(folder_key(root, rel), static_cast<std::uint32_t>(folder_roots_.size()));
  if (added) {
    add_new_folder(root, rel);
    looked_up_folders_ = static_cast<std::uint32_t>(folder_roots_.size());
  }
  return it->second;
}

std::uint32_t EntryList::add_new_folder(std::uint32_t root, std::string_view rel) {
  if (folder_starts_.empty()) folder_starts_.push_back(0);
  folder_text_.append(rel);
  folder_starts_.push_back(static_cast<std::uint32_t>(folder_text_.size()));
  folder_roots_.push_back(root);
  return static_cast<std::uint32_t>(folder_roots_.size() - 1);
}

void EntryList::push(std::uint32_t folder, std::string_view name, bool directory,
                     std::optional<std::uint64_t> modified_ms) {
  Rec r;
  const std::uint64_t time = modified_ms.value_or(0);
  r.time_low = static_cast<std::uint32_t>(time);
  r.time_high = static_cast<std::uint32_t>(time >> 32);
  r.name_offset = static_cast<std::uint32_t>(names_.size());
  r.folder = folder;
  r.name_length = static_cast<std::uint16_t>(name.size());
  r.flags = static_cast<std::uint8_t>((directory ? kDirectory : 0) | (modified_ms ? kHasTime : 0));
  names_.append(name);
  recs_.push_back(r);
  const std::size_t rel = folder_text(folder).size();
  path_bytes_ += rel == 0 ? name.size() : rel + 1 + name.size();
}

void EntryList::push(const EntryView& e) {
  // A whole path in `name` is split at its last "/", so that its items
  // share their folder.
  std::string folder(e.folder);
  std::string_view name = e.name;
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    if (!folder.empty()) folder += '/';
    folder += name.substr(0, slash);
    name = name.substr(slash + 1);
  }
  push(add_folder(e.root, folder), name, e.directory, e.modified_ms);
}

namespace {

// Ascending in this key is entry order as far as times go: newer first,
// entries without a time last (with those of time 0, which the full
// comparison then puts in front of them).
template <class Rec>
std::uint64_t time_key(const Rec& r, std::uint8_t has_time_flag) {
  return (r.flags & has_time_flag) ? ~r.time() : ~std::uint64_t{0};
}

}  // namespace

void EntryList::sort_records() {
  // compare_entries on the records, the paths compared only for equal
  // times and roots, and by name alone within one folder.
  auto path_order = [this](const Rec& a, const Rec& b) {
    if (a.folder == b.folder)
      return std::string_view(names_).substr(a.name_offset, a.name_length)
          .compare(std::string_view(names_).substr(b.name_offset, b.name_length));
    return compare_paths(view(a), view(b));
  };
  auto less = [&](const Rec& a, const Rec& b) {
    const bool ta = (a.flags & kHasTime) != 0, tb = (b.flags & kHasTime) != 0;
    if (ta != tb) return ta;
    if (ta && a.time() != b.time()) return a.time() > b.time();
    const std::uint32_t ra = folder_roots_[a.folder], rb = folder_roots_[b.folder];
    if (ra != rb) return ra < rb;
    return path_order(a, b) < 0;
  };
  // Stable like the sort below, for lists of a few entries.
  auto insertion_sort = [&](Rec* first, Rec* last) {
    for (Rec* i = first + 1; i < last; ++i) {
      Rec cur = *i;
      Rec* j = i;
      for (; j > first && less(cur, *(j - 1)); --j) *j = *(j - 1);
      *j = cur;
    }
  };
  const std::size_t n = recs_.size();
  if (n <= 20) return insertion_sort(recs_.data(), recs_.data() + n);

  // A stable radix sort by time (the bytes in which all keys agree are
  // skipped), then each run of equal times by root and path: most entries
  // differ in time, and comparing paths is what costs.
  std::uint64_t counts[8][256] = {};
  const std::uint64_t first_key = time_key(recs_[0], kHasTime);
  std::uint64_t differs = 0;
  for (const Rec& r : recs_) {
    const std::uint64_t k = time_key(r, kHasTime);
    differs |= k ^ first_key;
    for (int d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
  }
  std::vector<Rec> other(n);
  for (int d = 0; d < 8; ++d) {
    if (((differs >> (8 * d)) & 0xFF) == 0) continue;
    std::uint64_t at = 0;
    for (std::uint64_t& c : counts[d]) at += std::exchange(c, at);
    for (const Rec& r : recs_) other[counts[d][(time_key(r, kHasTime) >> (8 * d)) & 0xFF]++] = r;
    recs_.swap(other);
  }
  std::vector<Rec>().swap(other);

  // A long run (many files written in one millisecond: a copy, an
  // unpacked archive) is sorted on folder ranks: the folders in the order
  // of their texts with a "/" after, where the paths of two entries in
  // different folders compare as their folders do unless one folder lies
  // below the other (the folders below one follow it in a block of ranks).
  // The position comes last, for stability.
  std::vector<std::uint32_t> rank, last;
  auto rank_folders = [&] {
    const auto count = static_cast<std::uint32_t>(folder_roots_.size());
    std::vector<std::uint32_t> order(count);
    for (std::uint32_t f = 0; f < count; ++f) order[f] = f;
    // A folder's text with "/" after, as a path whose name is empty.
    auto slashed = [&](std::uint32_t f) { return EntryView{"", 0, false, std::nullopt, folder_text(f)}; };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (folder_roots_[a] != folder_roots_[b]) return folder_roots_[a] < folder_roots_[b];
      return compare_paths(slashed(a), slashed(b)) < 0;
    });
    auto below = [&](std::uint32_t outer, std::uint32_t inner) {
      if (folder_roots_[outer] != folder_roots_[inner]) return false;
      const std::string_view o = folder_text(outer), i = folder_text(inner);
      return o.empty() || (i.size() > o.size() && i.starts_with(o) && i[o.size()] == '/');
    };
    rank.resize(count);
    last.resize(count);
    std::vector<std::uint32_t> open;  // the folders whose block is not closed yet
    for (std::uint32_t r = 0; r < count; ++r) {
      rank[order[r]] = r;
      while (!open.empty() && !below(open.back(), order[r])) {
        last[open.back()] = r - 1;
        open.pop_back();
      }
      open.push_back(order[r]);
    }
    for (std::uint32_t f : open) last[f] = count - 1;
  };
  // What a comparison of two entries of one run needs, at hand: the
  // name's first sixteen bytes (big-endian, zero-padded, so that they
  // compare as the bytes do) decide most pairs within a folder.
  struct Tie {
    std::uint64_t name_high, name_low;
    std::uint32_t root, folder, rank, last, pos;
    bool has_time;
    Rec rec;
  };
  auto name_bytes = [](std::string_view name, std::size_t from) {
    std::uint64_t v = 0;
    for (std::size_t b = 0; b < 8; ++b)
      v = v << 8 | (from + b < name.size() ? static_cast<unsigned char>(name[from + b]) : 0u);
    return v;
  };
  std::vector<Tie> ties;
  for (std::size_t i = 0; i < n;) {
    const std::uint64_t k = time_key(recs_[i], kHasTime);
    std::size_t j = i + 1;
    while (j < n && time_key(recs_[j], kHasTime) == k) ++j;
    if (j - i <= 20) {
      insertion_sort(recs_.data() + i, recs_.data() + j);
    } else {
      if (rank.empty()) rank_folders();
      ties.clear();
      for (std::size_t p = i; p < j; ++p) {
        const Rec& r = recs_[p];
        const std::string_view name = std::string_view(names_).substr(r.name_offset, r.name_length);
        ties.push_back({name_bytes(name, 0), name_bytes(name, 8), folder_roots_[r.folder], r.folder, rank[r.folder],
                        last[r.folder], static_cast<std::uint32_t>(p - i), (r.flags & kHasTime) != 0, r});
      }
      std::sort(ties.begin(), ties.end(), [&](const Tie& a, const Tie& b) {
        if (a.has_time != b.has_time) return a.has_time;
        if (a.root != b.root) return a.root < b.root;
        int c;
        if (a.folder == b.folder) {
          c = a.name_high != b.name_high ? (a.name_high < b.name_high ? -1 : 1)
            : a.name_low != b.name_low   ? (a.name_low < b.name_low ? -1 : 1)
                                         : path_order(a.rec, b.rec);
        } else if (a.rank < b.rank ? b.rank > a.last : a.rank > b.last) {
          c = a.rank < b.rank ? -1 : 1;  // neither folder below the other
        } else {
          c = path_order(a.rec, b.rec);
        }
        return c != 0 ? c < 0 : a.pos < b.pos;
      });
      for (std::size_t p = i; p < j; ++p) recs_[p] = ties[p - i].rec;
    }
    i = j;
  }
}

void EntryList::finish(bool sorted) {
  if (!sorted) sort_records();
  std::unordered_map<std::string, std::uint32_t>().swap(folder_ids_);
  looked_up_folders_ = 0;
  if (folder_starts_.empty()) folder_starts_.push_back(0);
  folder_text_.shrink_to_fit();
  folder_starts_.shrink_to_fit();
  folder_roots_.shrink_to_fit();
  recs_.shrink_to_fit();

  column_.clear();
  // A list too large for the column's offsets has no column.
  if (!NameColumn::fits(recs_.size(), names_.size())) {
    names_.shrink_to_fit();
    return;
  }
  // Lower-casing ASCII keeps the length: the column is laid out in place.
  column_.reserve(recs_.size(), names_.size());
  // A name that lower-casing leaves unchanged is read from the column. It
  // is judged as it is appended, while it is at hand: the records are in
  // entry order, so their names are read from all over `names_`.
  std::string kept;
  for (std::size_t i = 0; i < recs_.size(); ++i) {
    Rec& r = recs_[i];
    const std::string_view name = std::string_view(names_).substr(r.name_offset, r.name_length);
    column_.append(name);
    const std::string_view lowered = column_.lowered(i);
    if (lowered == name) {
      r.name_offset = static_cast<std::uint32_t>(lowered.data() - column_.text().data());
      r.flags |= kInColumn;
    } else {
      r.name_offset = static_cast<std::uint32_t>(kept.size());
      kept.append(name);
    }
  }
  column_.finish();
  kept.shrink_to_fit();
  names_.swap(kept);  // a move would keep the old buffer when `kept` is short
}

bool EntryList::sorted() const {
  for (std::size_t i = 1; i < recs_.size(); ++i)
    if (compare_entries(view(recs_[i - 1]), view(recs_[i])) > 0) return false;
  return true;
}

void EntryList::clear() { *this = EntryList(); }

std::size_t EntryList::memory_bytes() const {
  return names_.capacity() + recs_.capacity() * sizeof(Rec) + folder_text_.capacity() +
         (folder_starts_.capacity() + folder_roots_.capacity()) * sizeof(std::uint32_t) + column_.memory_bytes();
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
