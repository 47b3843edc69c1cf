// Change notification for a folder tree. A watch says only that something
// below its root changed (a name created, removed or renamed, or a last
// write), not what.
//
// Windows watches a whole tree with one handle. Linux has no tree watch:
// the root is watched when the watch opens, and every folder below it is
// added by whoever walks the tree (add_folder). A watch that could not
// cover a folder (the per-watch cap, the system's limit, a lost event
// queue) counts as changed, because a change there would go unseen.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>

#include "platform/error.h"

namespace qv::platform {

class DirWatch {
 public:
  // Most folders one Linux watch covers; beyond it the watch reports a
  // change each time it is polled after a folder was refused.
  static constexpr std::size_t kMaxFolders = 65536;

  DirWatch();
  DirWatch(DirWatch&&) noexcept;
  DirWatch& operator=(DirWatch&&) noexcept;
  ~DirWatch();

  // Starts watching the tree below `root` (an existing local folder).
  static std::expected<DirWatch, SysError> open(const std::filesystem::path& root);

  // Adds a folder below the root (Linux; nothing where the system watches
  // whole trees). Never fails: a folder that cannot be added marks the
  // watch as changed.
  void add_folder(const std::filesystem::path& folder);

  // True when a change was noticed since the last poll; never waits. The
  // watch stays armed for the next change.
  bool poll();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::platform
