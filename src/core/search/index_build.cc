#include "core/search/index_build.h"

#include <algorithm>

#include "core/files/canonical.h"
#include "core/files/components.h"
#include "core/files/guard.h"
#include "core/files/relative_path.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/memory.h"

namespace qv::search {

namespace fs = std::filesystem;

namespace {

bool under_any(const fs::path& p, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& f) { return files::path_starts_with_ignore_case(p, f); });
}

// The names of `p` after the first `n` components.
std::vector<std::string> names_after(const fs::path& p, std::size_t n) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (const fs::path& c : p) {
    if (c.empty()) continue;
    if (i++ >= n) out.push_back(files::path_text(c));
  }
  return out;
}

// The excluded folders strictly below `folder`, by the names leading to
// them. An item `name` of the folder is excluded when one of them is that
// single name; a sub-folder inherits those that continue through it.
std::vector<ExcludedBelow> excluded_below(const fs::path& folder, const std::vector<fs::path>& excluded) {
  std::vector<ExcludedBelow> out;
  const std::size_t depth = files::component_count(folder);
  for (const fs::path& e : excluded) {
    if (!files::path_starts_with_ignore_case(e, folder)) continue;
    auto rest = names_after(e, depth);
    if (!rest.empty()) out.push_back({std::move(rest)});
  }
  return out;
}

// The relative text of a folder below its root: the component-wise
// remainder, or for a network root that differs by case only, the
// components after the root's count.
std::optional<std::string> relative_text(const fs::path& root, const fs::path& full) {
  if (auto rest = files::strip_base(full, root)) {
    if (rest->empty()) return std::string();
    if (auto rel = files::index_relative_path(*rest)) return rel;
  }
  if (files::is_unc_path(root) && files::path_starts_with_ignore_case(full, root)) {
    fs::path rest = files::strip_leading_components(full, files::component_count(root));
    if (rest.empty()) return std::string();
    return files::index_relative_path(rest);
  }
  return std::nullopt;
}

class Walker {
 public:
  Walker(FileNameIndex& index, IndexBuild& build) : index_(index), build_(build), scope_(*index.scope) {}

  void mark_incomplete() { build_.incomplete_roots.insert(build_.current_root); }

  const fs::path& root_path(std::uint32_t r) const { return scope_.roots[r].second; }

  // Starts the walk of a root or known folder: opens it and its reader,
  // or marks the current root incomplete.
  void start_walk(const fs::path& folder, std::string rel, std::vector<ExcludedBelow> excluded) {
    auto canonical = files::canonical_long_path(folder);
    if (!canonical) return mark_incomplete();
    auto listing = platform::DirListing::open(*canonical);
    if (!listing) return mark_incomplete();
    build_.reader = std::make_unique<FolderReader>(std::move(*listing), std::move(*canonical), std::move(rel),
                                                   std::move(excluded), WalkScope{build_.walked_priority_folders});
    push_folder(build_.reader->start());
  }

  // Puts a folder of the walk onto the stack once it is read, or marks the
  // current root incomplete when it could not be opened.
  void push_folder(const std::shared_ptr<ReadFolder>& folder) {
    build_.reader->wait_read(folder);
    if (folder->open_failed) return mark_incomplete();
    const std::uint32_t r = build_.current_root;
    if (r < index_.watches.size() && index_.watches[r]) index_.watches[r]->add_folder(fs::path(folder->folder));
    // A walk reaches each folder once: walked known folders are not entered again.
    build_.stack.push_back({folder, 0, build_.entries.add_new_folder(build_.current_root, folder->rel)});
  }

  // One step of the walk; false when the walk is over.
  bool step() {
    if (!build_.stack.empty()) {
      WalkFolder& top = build_.stack.back();
      if (top.next == top.folder->items.size()) {
        build_.reader->consumed(*top.folder);
        build_.stack.pop_back();
        if (build_.stack.empty()) build_.reader.reset();
      } else {
        const ReadFolder& folder = *top.folder;
        process(folder, folder.items[top.next++], top.folder_id);  // may grow the stack
      }
      return true;
    }
    if (!build_.priority_folders.empty()) {
      auto [root, folder] = std::move(build_.priority_folders.front());
      build_.priority_folders.pop_front();
      build_.current_root = root;
      auto rel = relative_text(root_path(root), folder);
      if (!rel) {
        mark_incomplete();
      } else {
        start_walk(folder, std::move(*rel), excluded_below(folder, scope_.excluded));
      }
      build_.walked_priority_folders.push_back(folder);
      return true;
    }
    if (!build_.root_queue.empty()) {
      const std::uint32_t root = build_.root_queue.front();
      build_.root_queue.pop_front();
      build_.current_root = root;
      if (root >= scope_.roots.size()) return true;
      const fs::path& path = root_path(root);
      if (under_any(path, scope_.excluded)) return true;  // skipped, not incomplete
      files::PathStatus ok = files::is_unc_path(path) ? files::check_network_folder_online(path) : files::ensure_no_reparse_points(path);
      if (!ok) {
        mark_incomplete();
        return true;
      }
      start_walk(path, std::string(), excluded_below(path, scope_.excluded));
      return true;
    }
    return false;
  }

  bool at_limit() const { return limit_reached_; }

 private:
  void process(const ReadFolder& folder, const ReadItem& item, std::uint32_t folder_id) {
    switch (item.kind) {
      case ReadItem::Kind::skipped: return;
      case ReadItem::Kind::no_relative:
      case ReadItem::Kind::read_error: return mark_incomplete();
      case ReadItem::Kind::entry: break;
    }
    const std::size_t folder_bytes = folder.rel.size();
    const std::size_t path_size = folder_bytes == 0 ? item.name_size : folder_bytes + 1 + item.name_size;
    if (build_.entries.size() > build_.max_entries - 1 ||
        build_.entries.path_bytes() + path_size > build_.max_path_bytes) {
      limit_reached_ = true;
      return;
    }
    build_.entries.push(folder_id, folder.name_of(item), item.directory, folder.time_of(item));
    if (item.too_deep) return mark_incomplete();
    if (item.child != ReadItem::kNoChild) push_folder((*folder.children)[item.child]);
  }

  FileNameIndex& index_;
  IndexBuild& build_;
  const Scope& scope_;
  bool limit_reached_ = false;
};

// Ends the walk at a limit: the current root and every queued root are
// incomplete.
void stop_at_limit(IndexBuild& build) {
  build.incomplete_roots.insert(build.current_root);
  for (std::uint32_t r : build.root_queue) build.incomplete_roots.insert(r);
  build.root_queue.clear();
  build.stack.clear();
  build.reader.reset();
  build.priority_folders.clear();
}

}  // namespace

std::deque<std::pair<std::uint32_t, fs::path>> plan_priority_folders(const Scope& scope,
                                                                     const std::deque<std::uint32_t>& root_queue,
                                                                     const std::vector<fs::path>& known_folders) {
  std::deque<std::pair<std::uint32_t, fs::path>> out;
  for (const fs::path& known : known_folders) {
    std::optional<std::uint32_t> root;
    for (std::uint32_t r : root_queue) {
      if (r < scope.roots.size() && files::path_starts_with_ignore_case(known, scope.roots[r].second)) {
        root = r;
        break;
      }
    }
    if (!root) continue;
    auto canonical = files::canonical_long_path(known);  // none for a missing folder or a link
    if (!canonical) continue;
    if (*canonical == scope.roots[*root].second) continue;  // the root is walked anyway
    if (under_any(*canonical, scope.excluded)) continue;
    if (!files::ensure_no_reparse_points(*canonical)) continue;
    if (std::any_of(out.begin(), out.end(),
                    [&](const auto& planned) { return files::path_starts_with_ignore_case(*canonical, planned.second); }))
      continue;
    out.emplace_back(*root, std::move(*canonical));
  }
  return out;
}

std::deque<std::pair<std::uint32_t, fs::path>> plan_priority_folders(const Scope& scope,
                                                                     const std::deque<std::uint32_t>& root_queue) {
  std::vector<fs::path> known;
  for (auto k : {platform::KnownFolder::desktop, platform::KnownFolder::documents, platform::KnownFolder::downloads})
    if (auto p = platform::known_folder(k)) known.push_back(std::move(*p));
  return plan_priority_folders(scope, root_queue, known);
}

SliceResult build_index_snapshot(FileNameIndex& index, const std::atomic<bool>* cancel, const ClockFn& clock) {
  if (!index.build || !index.scope) return SliceResult::not_finished;
  IndexBuild& build = *index.build;
  Walker walker(index, build);
  const Clock::time_point start = clock();
  for (std::size_t steps = 0;; ++steps) {
    if (steps >= kSliceSteps) return SliceResult::not_finished;
    if (cancel && cancel->load()) return SliceResult::cancelled;
    if (clock() - start >= kSliceTime) return SliceResult::not_finished;
    if (!walker.step()) break;
    if (walker.at_limit()) {
      stop_at_limit(build);
      break;
    }
  }

  // Finish: sort, publish.
  IndexBuild done = std::move(*index.build);
  index.build.reset();
  done.entries.finish();
  if (cancel && cancel->load()) return SliceResult::cancelled;
  auto snap = std::make_shared<Snapshot>();
  snap->entries = std::move(done.entries);
  snap->incomplete_roots = std::move(done.incomplete_roots);
  index.published = std::move(snap);
  // The walk's read-ahead, the sort and the old snapshot leave large freed
  // blocks behind.
  platform::release_free_memory();
  return SliceResult::finished;
}

std::optional<std::uint64_t> root_stamp(const fs::path& root) {
  auto meta = platform::symlink_metadata(root);
  if (!meta || meta->modified_ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(meta->modified_ms);
}

}  // namespace qv::search
