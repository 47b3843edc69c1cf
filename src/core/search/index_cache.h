// The cache file of an index instance: the last published snapshot with
// the scope it was built for, as compact JSON.
//
//   {"version":1,"scope":{"roots":[[alias,folder],...],"excluded":[...]},
//    "snapshot":{"entries":[{"root":0,"path":"a/b","kind":"file",
//    "modified_ms":123|null},...],"incomplete_roots":[...]}}
//
// The writer streams the document into a temporary file beside the target
// and renames it over the target; the reader is strict and bounded: it
// refuses anything it does not fully understand instead of using part of
// it.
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

// The snapshot of the cache file at `path` when the file exists, is well
// formed, holds at most `max_bytes`, and belongs to `expected` (same
// scope, version 1, at most 4,000,000 entries, every root index in range,
// every path in relative form, entries in entry order). None otherwise;
// nothing is reported.
std::optional<Snapshot> load_index_cache(const std::filesystem::path& path, const Scope& expected,
                                         std::uint64_t max_bytes = kMaxCacheBytes);

}  // namespace qv::search
