// Building an index: a walk over the folders of a scope, done in bounded
// slices (at most 2048 steps or about 180 ms each), known folders first.
// The last slice sorts the entries and publishes them as the index's new
// snapshot.
//
// The listings themselves are read ahead on threads of their own
// (folder_reader.h); each step of a slice consumes one item of them.
//
// A walk skips excluded folders and every link (a reparse point on
// Windows; a symbolic link or another file system's mount point on
// Linux), never follows one, and marks a root incomplete when part of it
// could not be read or expressed (an unreadable folder, a name that is not
// UTF-8 or holds ":", "\" or a control character, a path over 8192 bytes,
// more than 256 nested open folders, the entry or path-byte limits).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/search/entries.h"
#include "core/search/folder_reader.h"
#include "platform/dir_watch.h"

namespace qv::search {

using Clock = std::chrono::steady_clock;
// The monotonic clock of an index; tests give their own.
using ClockFn = std::function<Clock::time_point()>;

inline constexpr std::size_t kSliceSteps = 2048;
inline constexpr std::chrono::milliseconds kSliceTime{180};

// One folder of the walk, read ahead by the build's reader.
struct WalkFolder {
  std::shared_ptr<ReadFolder> folder;
  std::size_t next = 0;  // the item the next step processes
  std::uint32_t folder_id = 0;  // in the build's entry list
};

struct IndexBuild {
  EntryList entries;
  std::deque<std::uint32_t> root_queue;
  std::vector<WalkFolder> stack;  // innermost last
  // Reads the folders of the current walk (the stack's) ahead of it.
  std::unique_ptr<FolderReader> reader;
  std::deque<std::pair<std::uint32_t, std::filesystem::path>> priority_folders;
  std::set<std::uint64_t> incomplete_roots;
  std::uint32_t current_root = 0;
  // Set while the background worker owns the build (its claim).
  std::shared_ptr<const void> worker_token;
  std::vector<std::filesystem::path> walked_priority_folders;
  // The limits of one build (lowered only by tests).
  std::size_t max_entries = kMaxIndexEntries;
  std::uint64_t max_path_bytes = kMaxIndexPathBytes;
};

// A saved place of an earlier page of the published snapshot.
struct IndexContinuation {
  std::string cursor;  // 32 lower-case hex digits
  Clock::time_point expires;
  std::uint64_t fingerprint = 0;
  std::size_t offset = 0;
};

// The state of one index, behind its instance's state lock.
struct FileNameIndex {
  std::vector<std::optional<std::uint64_t>> stamps;  // the roots' own last-write times
  std::deque<IndexContinuation> continuations;
  std::vector<std::optional<platform::DirWatch>> watches;  // one per root
  std::optional<IndexBuild> build;
  std::optional<Clock::time_point> next_check;
  ScopePtr scope;
  SnapshotPtr published;
  std::set<std::uint32_t> changed_roots;
  bool fresh = false;
};

// Known folders (Desktop, Documents, Downloads, in this order) that lie in
// a queued root, canonical, not the root itself, not excluded, free of
// links and not below one already planned: walked first, each as a small
// walk of its own, so that the likeliest places are searchable soonest.
std::deque<std::pair<std::uint32_t, std::filesystem::path>> plan_priority_folders(
    const Scope& scope, const std::deque<std::uint32_t>& root_queue,
    const std::vector<std::filesystem::path>& known_folders);
// The same with the user's known folders.
std::deque<std::pair<std::uint32_t, std::filesystem::path>> plan_priority_folders(
    const Scope& scope, const std::deque<std::uint32_t>& root_queue);

enum class SliceResult { not_finished, finished, cancelled };

// Advances the index's build by one slice. `finished`: the new snapshot is
// the index's `published` and the build is gone. `cancelled`: `cancel` was
// set; the build stays and resumes at the next call, except when the walk
// had already ended, where it is dropped and the old snapshot stays.
// Without a build: not_finished at once. Call with the state lock held.
SliceResult build_index_snapshot(FileNameIndex& index, const std::atomic<bool>* cancel, const ClockFn& clock);

// Folder stamps and file times in milliseconds since 1970, none before.
std::optional<std::uint64_t> root_stamp(const std::filesystem::path& root);

}  // namespace qv::search
