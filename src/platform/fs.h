// Path-based file-system calls with the semantics the stores need.
// Handle-based opens below a verified root live in platform/handle.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <filesystem>
#include <string_view>

#include "platform/error.h"

namespace qv::platform {

namespace fs = std::filesystem;

// Is `text` a POSIX absolute path in its own lexically normal form: the
// root separator and plain names, one "/" between them (no ".", "..",
// empty name or trailing separator)? Pure text; canonical paths on Linux
// have this form, so callers use it to skip normalising them again.
inline bool is_plain_posix_absolute(std::string_view text) {
  if (text == "/") return true;
  if (!text.starts_with('/') || text.ends_with('/')) return false;
  for (std::size_t start = 1; start <= text.size();) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = end + 1;
  }
  return true;
}

enum class FileKind { missing, file, directory, symlink, other };

struct FileMeta {
  FileKind kind = FileKind::missing;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;   // last write, ms since 1970
  bool read_only = false;         // no write permission for the owner
};

// Metadata without following a final link (lstat / open-reparse-point).
// A missing path is an error with kind Missing-equivalent code.
std::expected<FileMeta, SysError> symlink_metadata(const fs::path& p);
// The same for a path given as text in the form path_text() writes (UTF-8
// on Windows): for walks over many ancestors of one long path, where
// building a path object per ancestor would cost time in its length.
std::expected<FileMeta, SysError> symlink_metadata_of_text(std::string_view text);
// Metadata following links.
std::expected<FileMeta, SysError> metadata(const fs::path& p);

// A file's times in nanoseconds since 1970 and its size, links followed.
// `created_ns` is none where the file system keeps no creation time.
struct FileStamp {
  std::int64_t written_ns = 0;
  std::optional<std::int64_t> created_ns;
  std::uint64_t size = 0;
};
std::expected<FileStamp, SysError> file_stamp(const fs::path& p);
bool is_not_found(const SysError& e);

// The canonical absolute form of an existing path (realpath /
// GetFinalPathNameByHandle).
std::expected<fs::path, SysError> canonical(const fs::path& p);

// Creates `p` and every missing ancestor. Folders made here are private to
// the user (0700 on POSIX). An existing folder is no error.
std::expected<void, SysError> create_directories(const fs::path& p);

// A file opened for writing, closed when dropped.
class WriteFile {
 public:
  WriteFile() = default;
  WriteFile(WriteFile&& o) noexcept;
  WriteFile& operator=(WriteFile&& o) noexcept;
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;
  ~WriteFile();

  // Creates a new file, failing when the name exists. Readable and
  // writable by the owner only.
  static std::expected<WriteFile, SysError> create_new(const fs::path& p);

  // Writes every byte, repeating interrupted writes; a write that accepts
  // nothing fails with "failed to write whole buffer".
  std::expected<void, SysError> write_all(std::string_view bytes);
  std::expected<void, SysError> sync();
  std::expected<void, SysError> close();
  bool is_open() const;

 private:
  std::intptr_t fd_ = -1;
};

// Moves `from` over `to`, replacing a file there.
std::expected<void, SysError> rename_replace(const fs::path& from, const fs::path& to);
// Makes a rename inside `dir` durable (fsync of the folder; nothing on Windows).
std::expected<void, SysError> sync_directory(const fs::path& dir);
std::expected<void, SysError> remove_file(const fs::path& p);
// Removes `p` and everything below it without ever following a link: a
// link (or reparse point) inside the tree is removed itself, never what it
// points to. A missing `p` is no error. Removal goes on past entries that
// cannot be removed and reports the first failure.
std::expected<void, SysError> remove_tree(const fs::path& p);

// Reads a whole regular file, refusing one larger than `max_bytes`. A
// FIFO, device or socket in its place is refused without blocking.
std::expected<std::string, SysError> read_file(const fs::path& p, std::uint64_t max_bytes);

// Sets owner-only permissions on a file (0600) or folder (0700); nothing
// on Windows, where the profile folder's access list already applies.
std::expected<void, SysError> make_private(const fs::path& p);

// Log files: opened by name, never through a link or reparse point at the
// final component, so a planted link cannot redirect a log write or read.

// A regular file opened for reading, shared for reading, writing and
// deletion (a reader never stops a writer from rotating the file). A
// directory, a link or any other non-regular file is refused. Closed when
// dropped.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(ReadOnlyFile&& o) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& o) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  static std::expected<ReadOnlyFile, SysError> open_no_follow(const fs::path& p);

  std::expected<std::uint64_t, SysError> size() const;
  // Reads exactly `n` bytes at `offset`, repeating interrupted and short
  // reads; reaching the end of the file first fails.
  std::expected<void, SysError> read_exact_at(std::uint64_t offset, char* out, std::size_t n) const;

 private:
  std::intptr_t fd_ = -1;
};

// A regular file opened for appending, created (owner-only) when missing.
// Every write lands at the end of the file, whoever else appends.
// Whether a writer may keep an AppendFile open between lines (it then
// checks size_if_still_at before each one).
#ifdef _WIN32
inline constexpr bool kAppendFileKeptOpen = false;
#else
inline constexpr bool kAppendFileKeptOpen = true;
#endif

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& o) noexcept;
  AppendFile& operator=(AppendFile&& o) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  static std::expected<AppendFile, SysError> open_no_follow(const fs::path& p);

  std::expected<std::uint64_t, SysError> size() const;
  // As WriteFile::write_all; `written`, when given, is set to the bytes
  // that reached the file, also when the write fails.
  std::expected<void, SysError> write_all(std::string_view bytes, std::size_t* written = nullptr);
  // The size of the file `p` names when that is still this open file (not a
  // link, not a file that replaced it); none otherwise, or where the check
  // cannot be made (Windows: a log is reopened for every line there, since
  // an open handle would stop its rotation and removal).
  std::optional<std::uint64_t> size_if_still_at(const fs::path& p) const;

 private:
  std::intptr_t fd_ = -1;
  std::uint64_t device_ = 0, inode_ = 0;  // identity at open (POSIX)
};

}  // namespace qv::platform
