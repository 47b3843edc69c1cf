// Reading through open handles: a file's version (size and last-write
// time from one metadata query), a byte range of a file, and the records
// of a folder listing, all on handles opened by the handle layer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/error.h"
#include "platform/handle.h"

namespace qv::platform {

// The file layer's times are 100-nanosecond ticks since 1601-01-01 UTC;
// this is the same instant as ticks since 1970 (0 for any earlier time).
inline constexpr std::uint64_t kUnixEpochIn1601Ticks = 116'444'736'000'000'000ull;
constexpr std::uint64_t unix_ticks_of_file_time(std::uint64_t ticks_since_1601) {
  return ticks_since_1601 > kUnixEpochIn1601Ticks ? ticks_since_1601 - kUnixEpochIn1601Ticks : 0;
}

// What a version query asks besides the size and the time. A read asks
// for the read end once (the volume of an open handle does not change);
// its checks after the read and between pieces compare size and time only.
enum class VersionQuery { size_and_time, with_read_end };

// FileVersion::ends_at_size is set only for `with_read_end`, and only on
// Windows (a volume query); Linux tells it at the open (open_without_links).
std::expected<FileVersion, SysError> query_file_version(const FileHandle& file,
                                                        VersionQuery query = VersionQuery::size_and_time);

// Moves the file position to `offset` when it is not 0, then reads until
// the end of the file or `limit` bytes, whichever comes first. The buffer
// is first reserved for `capacity_hint` bytes (never more than `limit`)
// and grows only when more data arrives. Interrupted reads are retried;
// any other error drops what was read and is returned. `hint_is_end`: the
// hint is the distance to an end of file the caller knows to be exact
// (FileVersion::ends_at_size), so once the hint is read the read ends
// without a further read that would find the end (or more bytes).
std::expected<std::string, SysError> read_file_range(const FileHandle& file, std::uint64_t offset,
                                                     std::uint64_t capacity_hint, std::uint64_t limit,
                                                     bool hint_is_end = false);

struct DirRecord {
  // UTF-8 on Windows (an unpaired surrogate becomes U+FFFD); the name's
  // own bytes on Linux, which need not be UTF-8.
  std::string name;
  bool directory = false;
  // A link or other reparse point (on Linux also a folder on another file
  // system, where Windows would show a mount point).
  bool reparse_point = false;
  std::int64_t size = 0;  // end-of-file position
  std::uint64_t last_write_1601_100ns = 0;
};

// Lists the folder open as `dir` (opened with list rights), calling `sink`
// for each record other than "." and "..". Failures carry the handle
// layer's kinds; a malformed record from the system is Io with the text
// "invalid directory information".
std::expected<void, HandleError> list_folder(const FileHandle& dir, const std::function<void(DirRecord&&)>& sink);

}  // namespace qv::platform
