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
#include <utility>
#include <vector>

#include "core/search/name_column.h"

namespace qv::search {

// Most entries one index holds, and most bytes of entry paths one build
// collects.
inline constexpr std::size_t kMaxIndexEntries = 4'000'000;
inline constexpr std::uint64_t kMaxIndexPathBytes = 402'653'184;

// A read-only view of one entry.
struct EntryView {
  std::string_view path;  // relative to the root, "/"-joined
  std::uint32_t root = 0; // position of the root in the scope
  bool directory = false;
  std::optional<std::uint64_t> modified_ms;
};

// Entry order: entries with a time first, newer first; then root
// ascending; then path in byte order. A published snapshot is kept in it.
std::strong_ordering compare_entries(const EntryView& a, const EntryView& b);

// A list of entries whose path texts share one buffer: millions of
// entries cost 24 bytes each plus their path bytes.
class EntryList {
 public:
  std::size_t size() const { return recs_.size(); }
  bool empty() const { return recs_.empty(); }
  EntryView operator[](std::size_t i) const;
  // Sum of the byte lengths of all paths.
  std::uint64_t path_bytes() const { return text_.size(); }

  void reserve(std::size_t entries, std::size_t path_bytes);
  void push(std::string_view path, std::uint32_t root, bool directory,
            std::optional<std::uint64_t> modified_ms);
  void push(const EntryView& e) { push(e.path, e.root, e.directory, e.modified_ms); }
  // Stable sort into entry order.
  void sort();
  // True when every neighbour pair stands in entry order.
  bool sorted() const;
  void clear();

 private:
  struct Rec {
    std::uint64_t modified_ms;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t root;
    std::uint8_t flags;  // bit 0 directory, bit 1 has a time
  };
  EntryView view(const Rec& r) const;

  std::string text_;
  std::vector<Rec> recs_;
};

// A complete index: immutable once published, shared by reference count.
struct Snapshot {
  EntryList entries;
  // Roots whose walk did not finish. Values read from a cache file are not
  // checked against the number of roots: look them up with a bounds check.
  std::set<std::uint64_t> incomplete_roots;
  // The entries' lower-cased names, set when the snapshot is published or
  // loaded; a snapshot without it is searched entry by entry.
  NameColumn names;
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
