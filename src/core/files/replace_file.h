// Writing a file below a verified root without ever writing it in place,
// and hashing a file through its handle.
//
// write_bytes_replacing puts the new content into a fresh temporary file
// in the target's folder, flushes it to the disk and only then renames it
// over the target through handles. Whatever fails before the rename, the
// target keeps its old content and the temporary file is removed; a
// process killed during the write leaves the old content whole (and at
// worst a ".velk-*.tmp" file beside it). Two writes to one file race only
// at the rename: one of the two contents ends up whole. The folder's flush
// after the rename (on Linux) runs on the blocking pool once the write has
// returned: a power cut just after the answer can still bring back the old
// content, never a part of either.
//
// Every open is relative to the root's verified handle and follows no
// link; a link anywhere on the way, or at the target, is refused with
// EscapesRoot before anything is created there. Synchronous: run it on the
// blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/handle.h"
#include "platform/crypto.h"

namespace qv::files {

// Tries with a fresh temporary name after a collision; the fourth collision
// in a row gives Changed.
inline constexpr int kWriteTempNameAttempts = 4;

// ".velk-" + generate_random_token() + ".tmp".
std::string write_temp_name();

// Replaces (or creates) the file of `target` with `bytes`, creating every
// missing folder on the way. Errors: EscapesRoot for a target outside its
// root or a link on the way; IsADirectory for the root itself or a folder
// at the target; NotADirectory when a file stands where a folder is
// needed; Changed, NotFound and AlreadyExists when the folder changed under
// the walk; Io for system failures (a full disk among them). Folders
// created before a failure stay.
HandleResult<void> write_bytes_replacing(const ResolvedTarget& target, std::string_view bytes);

struct FileHash {
  std::uint64_t bytes = 0;  // bytes hashed
  platform::Sha256Digest digest{};
};

// SHA-256 of the file from its position to its end, read in 8,192-byte
// pieces, stopping once `max_bytes` were hashed (so a caller that wants to
// know whether a file exceeds a cap passes cap + 1).
std::expected<FileHash, platform::SysError> hash_file_contents(const FileHandle& file,
                                                               std::uint64_t max_bytes);

}  // namespace qv::files
