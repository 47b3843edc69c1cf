// The lower-cased file names (last path components) of a snapshot's
// entries in one buffer, in entry order, so that a name query scans
// contiguous bytes instead of visiting every entry.
//
// The column is a prefilter: it yields every entry whose lower-cased name
// holds the needle (lower_name of the name, the same fold the query test
// uses), and callers still test each candidate with entry_matches_query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::search {

class EntryList;

class NameColumn {
 public:
  // The column of `entries`; empty (unusable) when their names do not fit
  // the column's 32-bit offsets.
  static NameColumn build(const EntryList& entries);

  // True when it was built for a list of `entries` entries.
  bool covers(std::size_t entries) const { return !starts_.empty() && starts_.size() - 1 == entries; }

  // The first entry at or after `from` whose lower-cased name holds
  // `needle` (not empty); none when no further entry does.
  std::optional<std::size_t> next_match(std::string_view needle, std::size_t from) const;

  std::size_t memory_bytes() const { return text_.capacity() + starts_.capacity() * sizeof(std::uint32_t); }

 private:
  // Names separated by a 0 byte; starts_[i] is where entry i's name
  // begins, starts_[size] the end of the text.
  std::string text_;
  std::vector<std::uint32_t> starts_;
};

}  // namespace qv::search
