// A read whose target the path guard opens.
//
// A read's target is looked up by the guard (no link on the path, and its
// kind, so that nothing but a regular file is opened for data) and then
// opened by its whole path again (link-free at the moment of the open).
// The link-free open can do both: while a ReadOpening is in use on a
// thread, the guard's one-call check of a target below a plain local root
// opens the target for reading, and the open file waits here for
// open_file_for_read of the same path, which takes it with its version
// instead of opening the path again. That open follows no link anywhere on
// the path at its moment, so nothing can be swapped in between a check and
// an open: they are one call. Where the system's open cannot refuse every
// kind but a regular file before opening the object
// (platform::open_refuses_other_kinds), a metadata query of the path comes
// first and the open follows only when it found a regular file.
// A file that is not taken is closed when the scope ends. Scopes nest;
// each belongs to the thread that made it (no co_await inside one).
#pragma once

#include <filesystem>
#include <optional>

#include "platform/handle.h"

namespace qv::files {

class ReadOpening {
 public:
  ReadOpening();
  ~ReadOpening();
  ReadOpening(const ReadOpening&) = delete;
  ReadOpening& operator=(const ReadOpening&) = delete;

  // The scope in use on this thread, or none.
  static ReadOpening* current();

  // The guard: `file` is `path` opened for reading, `version` its version
  // from the open's own metadata query. Replaces what was kept before.
  void keep(const std::filesystem::path& path, platform::FileHandle file, const platform::FileVersion& version);

  struct Kept {
    platform::FileHandle file;
    platform::FileVersion version;
  };
  // The read's open: the file kept for exactly `path`, handed over once.
  std::optional<Kept> take(const std::filesystem::path& path);

 private:
  std::filesystem::path::string_type path_;
  platform::FileHandle file_;
  platform::FileVersion version_;
  ReadOpening* previous_;
};

}  // namespace qv::files
