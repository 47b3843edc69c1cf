// The lower-cased file names (last path components) of a snapshot's
// entries in one buffer, in entry order, so that a name query scans
// contiguous bytes instead of visiting every entry. Part of a finished
// EntryList, which also keeps there the names that lower-casing leaves
// unchanged.
//
// The column is a prefilter: it yields every entry whose lower-cased name
// holds the needle (lower_name of the name, the same fold the query test
// uses), and callers still test each candidate with entry_matches_query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::search {

class NameColumn {
 public:
  // Whether a column of `entries` names of `bytes` bytes in all fits its
  // 32-bit offsets: a name lower-cases to at most three bytes for each of
  // its own, and each is followed by a 0 byte.
  static bool fits(std::size_t entries, std::size_t bytes) {
    return bytes * 3 + entries < std::numeric_limits<std::uint32_t>::max();
  }
  // Appends the next entry's name, lower-cased (lower_name); the names
  // appended must fit (`fits`).
  void append(std::string_view name);
  // Room for `entries` names of `bytes` bytes in all, lower-cased.
  void reserve(std::size_t entries, std::size_t bytes);
  // Ends the column after its last name.
  void finish();
  void clear();

  // True when it was finished for a list of `entries` entries.
  bool covers(std::size_t entries) const { return !starts_.empty() && starts_.size() - 1 == entries; }

  // Entry i's lower-cased name and where it starts in the text.
  std::string_view lowered(std::size_t i) const {
    return std::string_view(text_).substr(starts_[i], starts_[i + 1] - starts_[i] - 1);
  }
  const std::string& text() const { return text_; }

  // The first entry at or after `from` whose lower-cased name holds
  // `needle` (not empty); none when no further entry does.
  std::optional<std::size_t> next_match(std::string_view needle, std::size_t from) const;

  std::size_t memory_bytes() const { return text_.capacity() + starts_.capacity() * sizeof(std::uint32_t); }

 private:
  // Names each followed by a 0 byte; starts_[i] is where entry i's name
  // begins, starts_[size] the end of the text.
  std::string text_;
  std::vector<std::uint32_t> starts_;
};

}  // namespace qv::search
