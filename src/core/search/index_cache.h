// The cache file of an index instance: the last published snapshot with
// the scope it was built for, in a compact binary form. Numbers are
// unsigned LEB128 ("n"), texts a length and UTF-8 bytes ("t"):
//
//   "QVINDEX\x1a", n version (2)
//   n roots, each t alias, t folder; n excluded, each t folder
//   n incomplete roots, each n root
//   n folders, each n root, n bytes shared with the folder before, t the rest
//   n entries in entry order, each:
//     n (has time << 1 | directory)
//     with a time: n the time (the first), then the step down from the last
//     n folder number, n bytes shared with the name before, t the rest
//   8 bytes: SipHash-1-3 (keys 0) of everything before, little-endian
//
// An entry's root is its folder's, its path the folder's text, "/" and its
// name (the name alone in the root's own folder). The writer streams the file into a temporary
// file beside the target and renames it over the target; the reader is
// strict and bounded: it refuses a file of another version (the earlier
// JSON text included), a damaged one or anything it does not fully
// understand instead of using part of it, and the index is walked anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/search/entries.h"
#include "core/base/result.h"

namespace qv::search {

// A cache file holds at most this many bytes.
inline constexpr std::uint64_t kMaxCacheBytes = 805'306'368;

// Writes the document for `scope` and `snapshot` to `path` through a
// randomly named temporary file (".velk-" + 32 hex digits + ".tmp") in the
// same folder. On failure the temporary file is removed and the old file
// stays: "path contains invalid UTF-8 characters" for a folder that is not
// valid Unicode, "search index exceeds the cache size limit" for a document
// over `max_bytes`, the localized "The file has no parent directory", or
// the system's error.
Status write_index_cache_file(const std::filesystem::path& path, const Scope& scope,
                              const Snapshot& snapshot, std::uint64_t max_bytes = kMaxCacheBytes);

// The snapshot of the cache file at `path`, finished, when the file
// exists, is whole, holds at most `max_bytes`, and belongs to `expected`
// (same scope, version 2, at most 4,000,000 entries, every root index in
// range, every path in relative form, entries in entry order). None
// otherwise; nothing is reported.
std::optional<Snapshot> load_index_cache(const std::filesystem::path& path, const Scope& expected,
                                         std::uint64_t max_bytes = kMaxCacheBytes);

}  // namespace qv::search
