// The read-ahead of an index walk: the folders of one walk (a root or a
// known folder and everything below it) are listed by up to two threads
// of their own, each sub-folder opened relative to its parent's open folder,
// while the walk itself consumes the listings in depth-first order one
// item per step.
//
// The readers do the costly part of a step: the listing with each item's
// metadata, the item's relative text, and the decisions that depend only
// on the scope (excluded, a link, too deep, a known folder walked before).
// They run ahead of the walk by about kReadAheadItems unconsumed items
// (once that many wait, they rest until the walk has consumed half) and
// always take the queued folder the walk will reach first, so the
// folder the walk needs next is usually read already. When it is not, the
// walk reads it itself if no reader has taken it, and while a reader
// still reads it, the walk reads other queued folders instead of sleeping:
// a hand-off per folder would cost more than most folders take to read.
//
// A FolderReader is owned by one build; dropping it stops its threads
// (each finishes the folder it reads, then ends).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dir_list.h"

namespace qv::search {

inline constexpr std::size_t kReadAheadItems = 1 << 17;
// Deepest folder a walk opens: its start is level 1.
inline constexpr std::size_t kMaxWalkDepth = 256;

// An excluded folder below a folder of the walk, by the names that lead to
// it.
struct ExcludedBelow {
  std::vector<std::string> rest;  // names after the folder, at least one
};

struct ReadFolder;

// One item of a listing, as the walk will process it. Items are plain
// records: names sit in their folder's `names`, sub-folders in its
// `children`, so that reading a folder costs no allocation per item.
struct ReadItem {
  enum class Kind : std::uint8_t {
    entry,        // listed; its name is `name_size` bytes at `name_offset`
    skipped,      // an excluded item or a link: not listed, not followed
    no_relative,  // no relative form: skipped, the root incomplete
    read_error,   // the listing reported an error here: the root incomplete
  };
  static constexpr std::uint32_t kNoChild = UINT32_MAX;
  Kind kind = Kind::entry;
  bool directory = false;
  // A folder below the deepest level: listed, not walked.
  bool too_deep = false;
  bool has_time = false;
  std::uint32_t name_offset = 0;
  std::uint32_t name_size = 0;
  // The folder below to walk after the entry, in `children`: none for
  // files, for a known folder walked before and for one too deep.
  std::uint32_t child = kNoChild;
  std::uint64_t modified_ms = 0;
};
static_assert(sizeof(ReadItem) == 24);  // every item is read once more by the walk, often on another core

// One folder of the walk.
struct ReadFolder {
  // The full path as native text: a path is made of it only where one is
  // needed, as making one parses every component.
  std::filesystem::path::string_type folder;
  std::string rel;               // relative text below the root
  std::vector<ExcludedBelow> excluded;
  std::size_t depth = 1;
  // Set when read (`ready`): the items in listing order, or `open_failed`.
  std::vector<ReadItem> items;
  std::string names;
  // Set once, at the end of the listing; shared with the reader's queue,
  // and dropped when the walk has consumed the folder, so that a walked
  // folder's record is freed once its sub-folders are.
  std::shared_ptr<const std::vector<std::shared_ptr<ReadFolder>>> children;
  bool open_failed = false;

  std::string_view name_of(const ReadItem& item) const {
    return std::string_view(names).substr(item.name_offset, item.name_size);
  }
  std::optional<std::uint64_t> time_of(const ReadItem& item) const {
    return item.has_time ? std::optional<std::uint64_t>(item.modified_ms) : std::nullopt;
  }

  // The reader's own bookkeeping. `order`: the positions of the items
  // that lead here from the start; the walk needs folders in its
  // lexicographic order, and the readers take the first queued one.
  std::vector<std::uint32_t> order;
  // queued -> reading (whoever claims it first) -> ready (items set).
  enum class State : std::uint8_t { queued, reading, ready };
  std::atomic<State> state{State::queued};
  std::shared_ptr<platform::DirListing> parent;        // until this folder is opened
  std::filesystem::path name;                          // below `parent`
  std::shared_ptr<platform::DirListing> listing;       // the start's, opened by the walk
};

struct WalkScope {
  std::vector<std::filesystem::path> walked_known_folders;  // never descended into
};

class FolderReader {
 public:
  // A reader for the walk that starts at the open `listing` of `folder`
  // (`rel` below its root, `excluded` below it). Starts its threads.
  FolderReader(platform::DirListing listing, std::filesystem::path folder, std::string rel,
               std::vector<ExcludedBelow> excluded, WalkScope scope);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // The start folder.
  const std::shared_ptr<ReadFolder>& start() const { return start_; }

  // Waits until `folder` is read, reading it on this thread when no reader
  // has taken it yet.
  void wait_read(const std::shared_ptr<ReadFolder>& folder);

  // The walk is done with `folder`: its items no longer count against the
  // read-ahead and are freed.
  void consumed(ReadFolder& folder);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<ReadFolder> start_;
};

}  // namespace qv::search
