#include "core/files/read_opening.h"

namespace qv::files {

namespace {
thread_local ReadOpening* in_use = nullptr;
}

ReadOpening::ReadOpening() : previous_(in_use) { in_use = this; }

ReadOpening::~ReadOpening() { in_use = previous_; }

ReadOpening* ReadOpening::current() { return in_use; }

void ReadOpening::keep(const std::filesystem::path& path, platform::FileHandle file,
                       const platform::FileVersion& version) {
  path_ = path.native();
  file_ = std::move(file);
  version_ = version;
}

std::optional<ReadOpening::Kept> ReadOpening::take(const std::filesystem::path& path) {
  if (!file_.valid() || path.native() != path_) return std::nullopt;
  path_.clear();
  return Kept{std::move(file_), version_};
}

}  // namespace qv::files
