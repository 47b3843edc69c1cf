// The records of the file-name index: its entries, a published snapshot
// and the scope (roots and excluded folders) that an index covers.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/search/name_column.h"

namespace qv::search {

// Most entries one index holds, and most bytes of entry paths one build
// collects.
inline constexpr std::size_t kMaxIndexEntries = 4'000'000;
inline constexpr std::uint64_t kMaxIndexPathBytes = 402'653'184;

// A read-only view of one entry. Its path is `folder` + "/" + `name`, or
// `name` alone when `folder` is empty; views made from a whole path leave
// `folder` empty.
struct EntryView {
  std::string_view name;  // the path below `folder`, "/"-joined
  std::uint32_t root = 0; // position of the root in the scope
  bool directory = false;
  std::optional<std::uint64_t> modified_ms;
  std::string_view folder;  // relative to the root; empty for the root's own items

  // The path relative to the root, "/"-joined.
  std::string path() const;
  std::size_t path_size() const { return folder.empty() ? name.size() : folder.size() + 1 + name.size(); }
  // The last component of the path.
  std::string_view file_name() const;
};

// Entry order: entries with a time first, newer first; then root
// ascending; then path in byte order. A published snapshot is kept in it.
std::strong_ordering compare_entries(const EntryView& a, const EntryView& b);
// Byte order of the paths of two views, without joining them.
int compare_paths(const EntryView& a, const EntryView& b);

// A list of entries. An entry holds its name and the number of its folder,
// whose root and relative path are kept once for all its items. A list is built by
// pushing entries and then finished: sorted into entry order, with the
// lower-cased names laid out as a search column, and the names that
// lower-casing leaves unchanged kept only there. A million entries cost
// about 45 bytes each with 20-byte names.
class EntryList {
 public:
  std::size_t size() const { return recs_.size(); }
  bool empty() const { return recs_.empty(); }
  EntryView operator[](std::size_t i) const;
  // Sum of the byte lengths of all paths.
  std::uint64_t path_bytes() const { return path_bytes_; }

  void reserve(std::size_t entries, std::size_t name_bytes);
  // The number of the folder at `rel` ("" for a root's own items) of
  // root `root`, added when it is new.
  std::uint32_t add_folder(std::uint32_t root, std::string_view rel);
  // The same for a folder the caller knows to be new to the list (a walk
  // meets each folder once), without looking it up.
  std::uint32_t add_new_folder(std::uint32_t root, std::string_view rel);
  void push(std::uint32_t folder, std::string_view name, bool directory, std::optional<std::uint64_t> modified_ms);
  void push(const EntryView& e);
  // Sorts into entry order (stable) unless `sorted`, and lays out the name
  // column. Nothing is pushed after it.
  void finish(bool sorted = false);
  // True when every neighbour pair stands in entry order.
  bool sorted() const;
  void clear();

  // Searching a finished list by name (lower_name of the file name holding
  // `needle`, not empty): the first entry at or after `from` whose name
  // may, none when no further entry does; callers still test each one with
  // entry_matches_query. Only when `searchable_by_name()`.
  bool searchable_by_name() const { return column_.covers(recs_.size()); }
  std::optional<std::size_t> next_name_match(std::string_view needle, std::size_t from) const {
    return column_.next_match(needle, from);
  }

  std::size_t memory_bytes() const;

  // The folders, numbered from 0 in the order they were added.
  std::size_t folder_count() const { return folder_roots_.size(); }
  std::uint32_t folder_root(std::uint32_t folder) const { return folder_roots_[folder]; }
  std::string_view folder_text(std::uint32_t folder) const {
    return std::string_view(folder_text_).substr(folder_starts_[folder], folder_starts_[folder + 1] - folder_starts_[folder]);
  }
  std::uint32_t folder_of(std::size_t i) const { return recs_[i].folder; }

 private:
  // 20 bytes: the time as two halves keeps the record 4-byte aligned.
  struct Rec {
    std::uint32_t time_low, time_high;
    std::uint32_t name_offset;  // in names_, or in the column with kInColumn
    std::uint32_t folder;
    std::uint16_t name_length;
    std::uint8_t flags;
    std::uint64_t time() const { return std::uint64_t{time_high} << 32 | time_low; }
  };
  static constexpr std::uint8_t kDirectory = 1, kHasTime = 2, kInColumn = 4;
  EntryView view(const Rec& r) const;
  // Into entry order, and its steps (entry_sort.cc).
  void sort_records();
  struct FolderRanks;
  int path_order(const Rec& a, const Rec& b) const;
  bool entry_before(const Rec& a, const Rec& b) const;
  void insertion_sort(Rec* first, Rec* last) const;
  void radix_sort_by_time();
  FolderRanks rank_folders() const;
  void sort_long_run(Rec* first, Rec* end, const FolderRanks& ranks) const;

  std::string names_;
  std::vector<Rec> recs_;
  std::string folder_text_;
  std::vector<std::uint32_t> folder_starts_;  // folder i: [starts[i], starts[i + 1])
  std::vector<std::uint32_t> folder_roots_;
  // While pushing: the folders by root and text, the first
  // `looked_up_folders_` of them; the rest are entered at the next lookup.
  std::unordered_map<std::string, std::uint32_t> folder_ids_;
  std::uint32_t looked_up_folders_ = 0;
  std::uint64_t path_bytes_ = 0;
  NameColumn column_;
};

// A complete index: immutable once published, shared by reference count.
struct Snapshot {
  EntryList entries;
  // Roots whose walk did not finish. Values read from a cache file are not
  // checked against the number of roots: look them up with a bounds check.
  std::set<std::uint64_t> incomplete_roots;
};
using SnapshotPtr = std::shared_ptr<const Snapshot>;

// The roots and excluded folders an index covers. The root index used
// everywhere is the position in `roots` (ordered by alias).
struct Scope {
  std::vector<std::pair<std::string, std::filesystem::path>> roots;
  std::vector<std::filesystem::path> excluded;  // sorted by components, no duplicates
};
using ScopePtr = std::shared_ptr<const Scope>;

// Equal roots (aliases byte-equal, folders equal component by component, in
// order) and equal excluded lists.
bool same_index_scope(const Scope& a, const Scope& b);

}  // namespace qv::search
