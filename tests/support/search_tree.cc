#include "support/search_tree.h"

#include <fstream>

#include "platform/fs.h"

namespace qv::test {

namespace fs = std::filesystem;

void set_mtime(const fs::path& p, std::int64_t unix_ms) {
  using namespace std::chrono;
  const auto sys = system_clock::time_point(milliseconds(unix_ms));
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(sys));
}

void make_file(const fs::path& p, const std::string& content, std::optional<std::int64_t> unix_ms) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  if (unix_ms) set_mtime(p, *unix_ms);
}

search::HitBuilder disk_hit_builder() {
  return [](const search::EntryView& e, const search::Scope& scope) -> std::optional<search::SearchHit> {
    const auto& root = scope.roots.at(e.root);
    auto meta = platform::symlink_metadata(root.second / fs::path(std::u8string(e.path.begin(), e.path.end())));
    if (!meta) return std::nullopt;
    search::SearchHit h;
    h.root = root.first;
    h.path = std::string(e.path);
    h.directory = meta->kind == platform::FileKind::Directory;
    if (h.directory != e.directory) return std::nullopt;
    h.size = h.directory ? 0 : meta->size;
    if (meta->modified_ms >= 0) h.modified_ms = static_cast<std::uint64_t>(meta->modified_ms);
    return h;
  };
}

search::SliceResult finish_build(search::FileNameIndex& index, const search::ClockFn& clock, int max_slices) {
  for (int i = 0; i < max_slices; ++i) {
    auto r = search::build_index_snapshot(index, nullptr, clock);
    if (r != search::SliceResult::not_finished) return r;
  }
  return search::SliceResult::not_finished;
}

}  // namespace qv::test
