// EntryList::sort_records: entries into entry order. Short lists are
// sorted by insertion; longer ones by a stable radix sort on the time,
// then each run of equal times by root and path, a long run on folder
// ranks. Most entries differ in time, and comparing paths is what costs.
#include <algorithm>
#include <utility>

#include "core/search/entries.h"

namespace qv::search {

namespace {

// Runs of at most this many entries are sorted by insertion.
constexpr std::size_t kShortRun = 20;

// Ascending in this key is entry order as far as times go: newer first,
// entries without a time last (with those of time 0, which the full
// comparison then puts in front of them).
template <class Rec>
std::uint64_t time_key(const Rec& r, std::uint8_t has_time_flag) {
  return (r.flags & has_time_flag) ? ~r.time() : ~std::uint64_t{0};
}

// A name's bytes [from, from + 8) big-endian, zero-padded, so that they
// compare as the bytes do.
std::uint64_t name_bytes(std::string_view name, std::size_t from) {
  std::uint64_t v = 0;
  for (std::size_t b = 0; b < 8; ++b)
    v = v << 8 | (from + b < name.size() ? static_cast<unsigned char>(name[from + b]) : 0u);
  return v;
}

}  // namespace

// The folders in the order of their texts with a "/" after, where the
// paths of two entries in different folders compare as their folders do
// unless one folder lies below the other: the folders below one follow
// it in a block of ranks, [rank, last].
struct EntryList::FolderRanks {
  std::vector<std::uint32_t> rank, last;
};

int EntryList::path_order(const Rec& a, const Rec& b) const {
  if (a.folder == b.folder)
    return std::string_view(names_)
        .substr(a.name_offset, a.name_length)
        .compare(std::string_view(names_).substr(b.name_offset, b.name_length));
  return compare_paths(view(a), view(b));
}

bool EntryList::entry_before(const Rec& a, const Rec& b) const {
  const bool ta = (a.flags & kHasTime) != 0, tb = (b.flags & kHasTime) != 0;
  if (ta != tb) return ta;
  if (ta && a.time() != b.time()) return a.time() > b.time();
  const std::uint32_t ra = folder_roots_[a.folder], rb = folder_roots_[b.folder];
  if (ra != rb) return ra < rb;
  return path_order(a, b) < 0;
}

void EntryList::insertion_sort(Rec* first, Rec* last) const {
  for (Rec* i = first + 1; i < last; ++i) {
    Rec cur = *i;
    Rec* j = i;
    for (; j > first && entry_before(cur, *(j - 1)); --j) *j = *(j - 1);
    *j = cur;
  }
}

void EntryList::radix_sort_by_time() {
  // The bytes in which all keys agree are skipped.
  std::uint64_t counts[8][256] = {};
  const std::uint64_t first_key = time_key(recs_[0], kHasTime);
  std::uint64_t differs = 0;
  for (const Rec& r : recs_) {
    const std::uint64_t k = time_key(r, kHasTime);
    differs |= k ^ first_key;
    for (int d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
  }
  std::vector<Rec> other(recs_.size());
  for (int d = 0; d < 8; ++d) {
    if (((differs >> (8 * d)) & 0xFF) == 0) continue;
    std::uint64_t at = 0;
    for (std::uint64_t& c : counts[d]) at += std::exchange(c, at);
    for (const Rec& r : recs_) other[counts[d][(time_key(r, kHasTime) >> (8 * d)) & 0xFF]++] = r;
    recs_.swap(other);
  }
}

EntryList::FolderRanks EntryList::rank_folders() const {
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
  FolderRanks out;
  out.rank.resize(count);
  out.last.resize(count);
  std::vector<std::uint32_t> open;  // the folders whose block is not closed yet
  for (std::uint32_t r = 0; r < count; ++r) {
    out.rank[order[r]] = r;
    while (!open.empty() && !below(open.back(), order[r])) {
      out.last[open.back()] = r - 1;
      open.pop_back();
    }
    open.push_back(order[r]);
  }
  for (std::uint32_t f : open) out.last[f] = count - 1;
  return out;
}

void EntryList::sort_long_run(Rec* first, Rec* end, const FolderRanks& ranks) const {
  // What a comparison of two entries of the run needs, at hand: the
  // name's first sixteen bytes decide most pairs within a folder. The
  // position comes last, for stability.
  struct Tie {
    std::uint64_t name_high, name_low;
    std::uint32_t root, folder, rank, last, pos;
    bool has_time;
    Rec rec;
  };
  std::vector<Tie> ties;
  ties.reserve(static_cast<std::size_t>(end - first));
  for (Rec* p = first; p < end; ++p) {
    const Rec& r = *p;
    const std::string_view name = std::string_view(names_).substr(r.name_offset, r.name_length);
    ties.push_back({name_bytes(name, 0), name_bytes(name, 8), folder_roots_[r.folder], r.folder, ranks.rank[r.folder],
                    ranks.last[r.folder], static_cast<std::uint32_t>(p - first), (r.flags & kHasTime) != 0, r});
  }
  std::sort(ties.begin(), ties.end(), [&](const Tie& a, const Tie& b) {
    if (a.has_time != b.has_time) return a.has_time;
    if (a.root != b.root) return a.root < b.root;
    int c;
    if (a.folder == b.folder) {
      c = a.name_high != b.name_high ? (a.name_high < b.name_high ? -1 : 1)
          : a.name_low != b.name_low ? (a.name_low < b.name_low ? -1 : 1)
                                     : path_order(a.rec, b.rec);
    } else if (a.rank < b.rank ? b.rank > a.last : a.rank > b.last) {
      c = a.rank < b.rank ? -1 : 1;  // neither folder below the other
    } else {
      c = path_order(a.rec, b.rec);
    }
    return c != 0 ? c < 0 : a.pos < b.pos;
  });
  for (Rec* p = first; p < end; ++p) *p = ties[static_cast<std::size_t>(p - first)].rec;
}

void EntryList::sort_records() {
  const std::size_t n = recs_.size();
  if (n <= kShortRun) return insertion_sort(recs_.data(), recs_.data() + n);
  radix_sort_by_time();
  // A long run (many files written in one millisecond: a copy, an
  // unpacked archive) is sorted on folder ranks, made once when needed.
  std::optional<FolderRanks> ranks;
  for (std::size_t i = 0; i < n;) {
    const std::uint64_t k = time_key(recs_[i], kHasTime);
    std::size_t j = i + 1;
    while (j < n && time_key(recs_[j], kHasTime) == k) ++j;
    if (j - i <= kShortRun) {
      insertion_sort(recs_.data() + i, recs_.data() + j);
    } else {
      if (!ranks) ranks = rank_folders();
      sort_long_run(recs_.data() + i, recs_.data() + j, *ranks);
    }
    i = j;
  }
}

}  // namespace qv::search
