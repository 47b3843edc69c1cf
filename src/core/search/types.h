// The records of one file-name search: the request, its hits, the page a
// search answers and the kinds of failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <expected>
#include <vector>

namespace qv::search {

struct SearchRequest {
  std::optional<std::string> root;  // alias of one root that narrows the search
  std::string name;
  std::vector<std::string> extensions;
  std::optional<std::uint64_t> modified_since_ms;
  std::optional<std::uint64_t> modified_before_ms;
  std::optional<std::uint64_t> limit;  // 30 when absent; 1..100 by the query rules
  std::optional<std::string> cursor;
  bool refresh = false;
};

inline constexpr std::uint64_t kDefaultLimit = 30;

struct SearchHit {
  std::string root;  // alias
  std::string path;  // relative to the root, "/"-joined
  bool directory = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_ms;
};

// The error of the search road; the numbers are fixed.
enum class SearchErrorKind : std::uint8_t {
  invalid_request = 0,
  access_changed = 1,
  busy = 2,
  cursor_expired = 3,
  index_cleared = 4,
  unauthorized = 5,
  access_denied = 6,
  unavailable = 8,
  unknown_root = 9,  // the request names a root the caller has not
};

// Back-end names of a page.
inline constexpr const char* kBackendEverything = "everything";
inline constexpr const char* kBackendEverythingMixed = "everything_mixed";
inline constexpr const char* kBackendEverythingNtfs = "everything_ntfs";
inline constexpr const char* kBackendBuiltIn = "built_in";

// Per-root states of a page.
inline constexpr const char* kStateReady = "ready";
inline constexpr const char* kStatePartial = "partial";
inline constexpr const char* kStateIndexing = "indexing";
inline constexpr const char* kStateQueued = "queued";

struct RootState {
  std::string root;
  std::string state;
};

class IndexInstance;

// One answer of a search: a scope's page, or the merged page of a task.
struct IndexPage {
  std::vector<RootState> scopes;
  std::vector<SearchHit> hits;
  bool complete = false;
  bool scanning = false;
  std::optional<std::uint32_t> retry_after_ms;
  std::optional<std::string> next_cursor;
  std::string backend = kBackendBuiltIn;
  // The index whose build should go on in the background, if any.
  std::shared_ptr<IndexInstance> background;
};

inline constexpr std::uint32_t kRetryAfterMs = 3000;

template <class T>
using SearchResult = std::expected<T, SearchErrorKind>;

inline std::unexpected<SearchErrorKind> search_error(SearchErrorKind k) { return std::unexpected(k); }

}  // namespace qv::search
