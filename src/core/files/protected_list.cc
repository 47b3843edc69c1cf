#include "core/files/protected_list.h"

#include "core/base/text.h"
#include "core/files/components.h"
#include "platform/unicode.h"

namespace qv::files {

namespace fs = std::filesystem;

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Two names have the same fold exactly when component_eq_ignore_case holds
// for them: full upper-casing maps ASCII letters as ASCII upper-casing
// does, so an ASCII name folds the cheap way.
void append_fold(std::string& key, std::string_view name) {
  if (is_ascii(name)) {
    for (char c : name) key += ascii_upper(c);
  } else {
    key += platform::uppercase_full(utf8_lossy(name));
  }
}

void append_folded_part(std::string& key, std::string_view part) {
  std::string folded;
  append_fold(folded, part);
  key += std::to_string(folded.size());
  key += ':';
  key += folded;
}

// The key of a component: equal keys exactly when the component test of
// path_starts_with_ignore_case matches the two.
void component_key(std::string& key, const PathComponent& c) {
  key.clear();
  switch (c.kind) {
    case ComponentKind::normal:
      key += 'n';
      append_fold(key, c.text);
      return;
    case ComponentKind::root_dir: key += 'r'; return;
    case ComponentKind::cur_dir: key += 'c'; return;
    case ComponentKind::parent_dir: key += 'p'; return;
    case ComponentKind::prefix:
      switch (c.prefix) {
        case PrefixKind::unc:
        case PrefixKind::verbatim_unc:
          key += 'u';
          append_folded_part(key, c.server);
          append_folded_part(key, c.share);
          return;
        case PrefixKind::disk:
        case PrefixKind::verbatim_disk:
          key += 'd';
          key += ascii_lower(c.drive);
          return;
        default:
          key += 'x';
          key += static_cast<char>('0' + static_cast<int>(c.prefix));
          key += c.text;
          return;
      }
  }
}

}  // namespace

ProtectedList::ProtectedList() : nodes_(1) {}

ProtectedList::ProtectedList(std::initializer_list<fs::path> entries) : ProtectedList() {
  for (const fs::path& e : entries) push_back(e);
}

void ProtectedList::push_back(fs::path entry) {
  const std::string text = path_text(entry);
  if (nodes_.empty()) nodes_.emplace_back();  // moved from
  std::uint32_t at = 0;
  ComponentCursor cursor(text, kHostPathStyle);
  std::string key;
  for (PathComponent c; cursor.next(c);) {
    component_key(key, c);
    auto it = nodes_[at].children.find(key);
    if (it == nodes_[at].children.end()) {
      const auto next = static_cast<std::uint32_t>(nodes_.size());
      nodes_[at].children.emplace(key, next);
      nodes_.emplace_back();
      at = next;
    } else {
      at = it->second;
    }
  }
  nodes_[at].entry_ends = true;
  entries_.push_back(std::move(entry));
}

bool ProtectedList::holds(const fs::path& path) const {
  if (nodes_.empty()) return false;  // moved from
  const PathTextView text(path);
  const Node* node = &nodes_[0];
  ComponentCursor cursor(text.view(), kHostPathStyle);
  std::string key;
  for (PathComponent c; !node->entry_ends && cursor.next(c);) {
    component_key(key, c);
    auto it = node->children.find(std::string_view(key));
    if (it == node->children.end()) return false;
    node = &nodes_[it->second];
  }
  return node->entry_ends;
}

}  // namespace qv::files
