/*
 * Stores search entries as small fixed-size records that point into shared buffers for names and
 * folder texts, and defines their order. Filling goes through add_folder or add_new_folder and
 * then push, which only append. After that, finish sorts if needed, drops the folder lookup map
 * and moves names that are already lower case into the column, so those bytes are not held twice.
 * Reading goes through view, which picks the buffer by the record's flag and so works before and
 * after finish.
 */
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

}  // namespace

// Compares the paths as if joined, without building strings. Folder "a/b" with name "c" equals an
// empty folder with name "a/b/c": the steps compare 3, 1 and 1 bytes, and then both sides run out
// together.
int compare_paths(const EntryView& a, const EntryView& b) {
  const PathPieces pa(a), pb(b);
  int ia = 0, ib = 0;
  std::size_t oa = 0, ob = 0;
  while (true) {
    while (ia < pa.count && oa == pa.piece[ia].size()) ++ia, oa = 0;
    while (ib < pb.count && ob == pb.piece[ib].size()) ++ib, ob = 0;
    // The side that ends first sorts first: if only a has ended this gives 0 - 1 = -1, and if both
    // have, 0.
    if (ia == pa.count || ib == pb.count) return (ia == pa.count ? 0 : 1) - (ib == pb.count ? 0 : 1);
    const std::size_t n = std::min(pa.piece[ia].size() - oa, pb.piece[ib].size() - ob);
    if (int c = std::memcmp(pa.piece[ia].data() + oa, pb.piece[ib].data() + ob, n); c != 0) return c;
    oa += n;
    ob += n;
  }
}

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

// Entries with a time come before those without, newer before older; ties fall to the lower root
// number and then to the path.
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

// A name offset has meaning only together with kInColumn, which says whether it counts from the
// column's text or from names_.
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

// The root takes a fixed number of raw bytes in front, so no root and path can run together into
// the key of another pair.
std::string folder_key(std::uint32_t root, std::string_view rel) {
  std::string key(reinterpret_cast<const char*>(&root), sizeof root);
  key += rel;
  return key;
}

}  // namespace

// Folders that came through add_new_folder are not in the map yet, so they are entered first. If 0
// and 1 have the same root and text, try_emplace keeps 0 and that number is returned.
std::uint32_t EntryList::add_folder(std::uint32_t root, std::string_view rel) {
  // Folders added unlooked-up first, the earliest number of a text kept.
  for (; looked_up_folders_ < folder_roots_.size(); ++looked_up_folders_)
    folder_ids_.try_emplace(folder_key(folder_roots_[looked_up_folders_], folder_text(looked_up_folders_)),
                            looked_up_folders_);
  // The number offered is the one add_new_folder will hand out next, so the map and the arrays
  // agree.
  auto [it, added] = folder_ids_.try_emplace(folder_key(root, rel), static_cast<std::uint32_t>(folder_roots_.size()));
  if (added) {
    add_new_folder(root, rel);
    looked_up_folders_ = static_cast<std::uint32_t>(folder_roots_.size());
  }
  return it->second;
}

// Does not look for duplicates. The starts hold one element more than the roots: adding "a" and
// then "bc" gives 0, 1, 3, each folder ending where the next begins.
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
  // Must be taken before the name is appended below, while the size is still the name's start.
  r.name_offset = static_cast<std::uint32_t>(names_.size());
  r.folder = folder;
  r.name_length = static_cast<std::uint16_t>(name.size());
  // kHasTime tells a real time of 0 from a missing one, which is stored as 0 too.
  r.flags = static_cast<std::uint8_t>((directory ? kDirectory : 0) | (modified_ms ? kHasTime : 0));
  names_.append(name);
  recs_.push_back(r);
  const std::size_t rel = folder_text(folder).size();
  // Adds the length of the joined path: folder "a/b" and name "c.txt" count 3 + 1 + 5 = 9, and
  // without a folder just 5.
  path_bytes_ += rel == 0 ? name.size() : rel + 1 + name.size();
}

void EntryList::push(const EntryView& e) {
  // A whole path in `name` is split at its last "/", so that its items
  // share their folder.
  std::string folder(e.folder);
  std::string_view name = e.name;
  // Folder "a" with name "b/c" becomes folder "a/b" with name "c".
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    if (!folder.empty()) folder += '/';
    folder += name.substr(0, slash);
    name = name.substr(slash + 1);
  }
  push(add_folder(e.root, folder), name, e.directory, e.modified_ms);
}

// With `sorted` true the caller vouches for the order. Names are looked up in names_ below, so no
// record may already point into the column.
void EntryList::finish(bool sorted) {
  if (!sorted) sort_records();
  // Swapping with a temporary frees the map's memory; resetting the counter lets a later
  // add_folder rebuild the map from the arrays.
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
    // No record has kInColumn set here, so the names stay where they are and view still finds
    // them.
    names_.shrink_to_fit();
    return;
  }
  // Lower-casing ASCII keeps the length: the column is laid out in place.
  column_.reserve(recs_.size(), names_.size());
  // A name that lower-casing leaves unchanged is read from the column. It
  // is judged as it is appended, while it is at hand: the records are in
  // entry order, so their names are read from all over `names_`.
  std::string kept;
  // Entry i of the column belongs to record i, which is why sorting has to come first.
  for (std::size_t i = 0; i < recs_.size(); ++i) {
    Rec& r = recs_[i];
    const std::string_view name = std::string_view(names_).substr(r.name_offset, r.name_length);
    column_.append(name);
    const std::string_view lowered = column_.lowered(i);
    if (lowered == name) {
      r.name_offset = static_cast<std::uint32_t>(lowered.data() - column_.text().data());
      r.flags |= kInColumn;
    } else {
      // Counts from `kept`, which replaces names_ only after the loop; until then view would read
      // the wrong bytes for this record.
      r.name_offset = static_cast<std::uint32_t>(kept.size());
      kept.append(name);
    }
  }
  // The offsets above were taken already, so this step must leave the text's positions as they
  // are.
  column_.finish();
  kept.shrink_to_fit();
  names_.swap(kept);  // a move would keep the old buffer when `kept` is short
}

// Equal neighbours are accepted, and a list of none or one is sorted.
bool EntryList::sorted() const {
  for (std::size_t i = 1; i < recs_.size(); ++i)
    if (compare_entries(view(recs_[i - 1]), view(recs_[i])) > 0) return false;
  return true;
}

void EntryList::clear() { *this = EntryList(); }

// Counts reserved capacity rather than bytes in use; the folder map, which finish empties, is left
// out.
std::size_t EntryList::memory_bytes() const {
  return names_.capacity() + recs_.capacity() * sizeof(Rec) + folder_text_.capacity() +
         (folder_starts_.capacity() + folder_roots_.capacity()) * sizeof(std::uint32_t) + column_.memory_bytes();
}

// Order matters: the same roots or exclusions listed in another order make a different scope. The
// size check comes first so that the loops can index both sides.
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
