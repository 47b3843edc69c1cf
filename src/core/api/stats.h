// Request statistics: one block counts every request, a second one the
// file routes. Counters are atomic; `last_request` and the per-minute
// trend each have a mutex of their own, never held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/mutex.h"

namespace qv::api {

struct TrendBucket {
  std::int64_t minute = 0;  // Unix time in whole minutes
  std::uint64_t requests = 0;
  std::uint64_t errors = 0;
  bool operator==(const TrendBucket&) const = default;
};

inline constexpr std::size_t kTrendBuckets = 15;

struct ApiStats {
  std::atomic<std::uint64_t> total{0};          // authorization attempts recorded
  std::atomic<std::uint64_t> authed{0};         // of these, successful
  std::atomic<std::uint64_t> auth_failures{0};  // of these, failed
  std::atomic<std::uint64_t> completed{0};      // answers recorded
  std::atomic<std::uint64_t> errors{0};         // answers with status 400 or higher
  std::atomic<std::uint64_t> read_bytes{0};     // bytes of 200 answers of the read routes
  std::atomic<std::uint64_t> written_bytes{0};  // bytes of 200 answers of the write routes

  mutable Mutex last_request_mu;
  std::optional<std::string> last_request GUARDED_BY(last_request_mu);  // RFC 3339, UTC

  mutable Mutex trend_mu;
  std::deque<TrendBucket> trend GUARDED_BY(trend_mu);  // oldest first, at most kTrendBuckets

  std::optional<std::string> last_request_copy() const;
  std::deque<TrendBucket> trend_copy() const;
};

// total + 1, then authed or auth_failures + 1; with `stamp`, last_request
// becomes the current time.
void record_auth_attempt(ApiStats& block, bool succeeded, bool stamp);

// completed + 1; errors + 1 for a status of 400 or more; for status 200
// the byte count (0 when none) is added to read_bytes on "/agent/v1/read"
// and "/api/read" and to written_bytes on "/agent/v1/write" and
// "/api/write"; the bucket of the current minute counts the request (a
// new bucket starts with each new minute, the oldest beyond 15 is dropped).
void record_request_stats(ApiStats& block, std::string_view route_label, unsigned status,
                          std::optional<std::uint64_t> bytes);
// The same at a given Unix time in seconds.
void record_request_stats_at(ApiStats& block, std::string_view route_label, unsigned status,
                             std::optional<std::uint64_t> bytes, std::int64_t unix_seconds);

}  // namespace qv::api
