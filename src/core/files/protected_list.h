// The protected list: folders and files the guard refuses, with everything
// below them, whatever the case of the names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

// The entries in the order they were added, and a tree of their
// components, each split and case-folded once when its entry is added. A
// test folds the path's components once and walks the tree, stopping at
// the first name no entry shares, instead of comparing the path with every
// entry name by name.
class ProtectedList {
 public:
  using value_type = std::filesystem::path;
  using const_iterator = std::vector<std::filesystem::path>::const_iterator;

  ProtectedList();
  ProtectedList(std::initializer_list<std::filesystem::path> entries);

  void push_back(std::filesystem::path entry);

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::filesystem::path& operator[](std::size_t i) const { return entries_[i]; }
  const std::filesystem::path& front() const { return entries_.front(); }
  const std::filesystem::path& back() const { return entries_.back(); }
  const std::vector<std::filesystem::path>& paths() const { return entries_; }

  // The same entries in the same order (the tree follows from them).
  friend bool operator==(const ProtectedList& a, const ProtectedList& b) { return a.entries_ == b.entries_; }

  // Does `path` equal an entry or lie below one, by
  // path_starts_with_ignore_case (components.h)?
  bool holds(const std::filesystem::path& path) const;

 private:
  struct Node {
    bool entry_ends = false;  // an entry ends here: everything below is held
    std::map<std::string, std::uint32_t, std::less<>> children;  // by component key
  };
  std::vector<std::filesystem::path> entries_;
  std::vector<Node> nodes_;  // nodes_[0] is the tree's root
};

}  // namespace qv::files
