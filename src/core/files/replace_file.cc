#include "core/files/replace_file.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "core/base/blocking.h"
#include "core/base/mutex.h"
#include "core/files/components.h"
#include "core/files/write_temps.h"
#include "core/base/secrets.h"
#include "platform/handle_io.h"
#include "platform/handle_write.h"
#include "platform/sha256_stream.h"

namespace qv::files {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kHashPieceBytes = 8192;

std::unexpected<HandleError> handle_error(HandleErrorKind kind, std::string what) {
  return std::unexpected(HandleError{kind, platform::SysError{0, std::move(what)}});
}

HandleResult<void> as_io(std::expected<void, platform::SysError> r) {
  if (!r) return std::unexpected(HandleError{HandleErrorKind::io, r.error()});
  return {};
}

// The temporary file, removed when the write does not reach the rename.
HandleResult<void> write_into_temp(const FileHandle& parent, const fs::path& name,
                                   FileHandle& existing, std::string_view bytes) {
  HandleResult<FileHandle> temp = std::unexpected(HandleError{});
  fs::path temp_name;
  std::optional<WriteTempClaim> claim;
  for (int attempt = 0; attempt < kWriteTempNameAttempts; ++attempt) {
    std::string candidate = write_temp_name();
    claim.emplace(candidate);
    temp_name = path_from_text(candidate);
    temp = create_write_temp(parent, temp_name);
    if (temp || temp.error().kind != HandleErrorKind::already_exists) break;
  }
  if (!temp) {
    if (temp.error().kind == HandleErrorKind::already_exists)
      return handle_error(HandleErrorKind::changed, "no free temporary name");
    return std::unexpected(temp.error());
  }

  // A file kept private stays private once replaced.
  HandleResult<void> done;
  if (existing.valid()) done = as_io(platform::copy_permissions(existing, *temp));
  if constexpr (!platform::kRenameReplacesOpenFiles) existing.reset();
  if (done) done = as_io(platform::write_all(*temp, bytes));
  if (done) done = as_io(platform::flush_to_disk(*temp));
  if (done) done = platform::rename_in_folder(*temp, parent, temp_name, name);
  if (!done) {
    // Removing the temporary file can fail too; that failure is the one
    // to report, since the file then stays behind.
    if (auto removed = platform::delete_in_folder(*temp, parent, temp_name); !removed)
      return std::unexpected(removed.error());
  }
  return done;
}

// Whether this run has already swept the folder with this canonical path
// for temporary files left by an earlier one; remembers it if not.
bool first_write_into(const fs::path& folder) {
  static Mutex m;
  static std::set<std::string> swept GUARDED_BY(m);
  MutexLock lock(m);
  if (swept.size() >= 4096) swept.clear();
  return swept.insert(path_text(folder)).second;
}

}  // namespace

std::string write_temp_name() { return ".velk-" + generate_random_token() + ".tmp"; }

HandleResult<void> write_bytes_replacing(const ResolvedTarget& target, std::string_view bytes) {
  auto rel = relative_part(target);
  if (!rel) return std::unexpected(rel.error());
  const std::string text = path_text(*rel);
  auto comps = path_components(text, kHostPathStyle);
  if (comps.empty()) return handle_error(HandleErrorKind::is_a_directory, "the root is a folder");
  for (const PathComponent& c : comps)
    if (c.kind != ComponentKind::normal)
      return handle_error(HandleErrorKind::escapes_root, "not a plain name");
  const fs::path name = path_from_text(comps.back().text);
  const fs::path parent_dir =
      path_from_text(join_components(std::span(comps).first(comps.size() - 1), kHostPathStyle));

  auto chain = open_below_root(target, parent_dir);
  if (!chain) return std::unexpected(chain.error());
  const FileHandle& parent = chain->back();
  // A write killed between its create and its rename left its temporary
  // file here; the first write of this run into the folder removes such.
  if (first_write_into(target.canonical_target.parent_path())) {
    ResolvedTarget folder = target;
    folder.relative_path = target.relative_path.parent_path();
    folder.canonical_target = target.canonical_target.parent_path();
    folder.found_kind.reset();  // it told of the file
    if (auto listing = open_folder_for_list(folder)) remove_stale_write_temps(*listing);
  }

  // What stands at the target now: nothing, or a plain file. A folder, a
  // link or a device there stops the write before anything is created.
  auto existing = open_write_target(parent, name);
  if (!existing && existing.error().kind != HandleErrorKind::not_found)
    return std::unexpected(existing.error());
  FileHandle replaced = existing ? std::move(*existing) : FileHandle();
  auto done = write_into_temp(parent, name, replaced, bytes);
  if (!done) return done;
  // The content is on the disk and the name points at it: the target is
  // whole, old or new, whatever happens now. What is left runs off the
  // write's path: the replaced file, still open, so that the rename only
  // moved names, is closed, which frees its blocks (with a discarding file
  // system, a wait for the device); then the folder is flushed, which makes
  // the rename (and that freeing) survive a power cut.
  if (replaced.valid() || platform::kFoldersHaveAFlush)
    async::post_blocking([folder = std::move(chain->back()), replaced = std::move(replaced)]() mutable {
      replaced.reset();
      if constexpr (platform::kFoldersHaveAFlush) platform::flush_folder(folder);
    });
  return done;
}

std::expected<FileHash, platform::SysError> hash_file_contents(const FileHandle& file,
                                                               std::uint64_t max_bytes) {
  platform::Sha256Stream sha;
  FileHash out;
  while (out.bytes < max_bytes) {
    // Offset 0 reads on from the handle's position.
    auto piece = platform::read_file_range(file, 0, kHashPieceBytes,
                                           std::min<std::uint64_t>(kHashPieceBytes, max_bytes - out.bytes));
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) break;
    sha.update(*piece);
    out.bytes += piece->size();
  }
  out.digest = sha.finish();
  return out;
}

}  // namespace qv::files
