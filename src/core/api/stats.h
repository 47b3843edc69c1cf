// Request statistics: one block counts every request, a second one the
// file routes. Requests on many threads count at once without a lock or a
// shared cache line: each block keeps its figures in shards, a thread
// counts into the shard of its slot, and a reader adds the shards up.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/route_traits.h"

namespace qv::api {

struct TrendBucket {
  std::int64_t minute = 0;  // Unix time in whole minutes
  std::uint64_t requests = 0;
  std::uint64_t errors = 0;
  bool operator==(const TrendBucket&) const = default;
};

inline constexpr std::size_t kTrendBuckets = 15;

namespace detail {

inline constexpr std::size_t kStatShards = 16;

// The shard the calling thread counts into.
std::size_t stat_shard();

// One minute of one shard. `minute` is kBusy while the slot is being
// taken over by a newer minute.
struct TrendSlot {
  static constexpr std::int64_t kEmpty = INT64_MIN;
  static constexpr std::int64_t kBusy = INT64_MIN + 1;
  std::atomic<std::int64_t> minute{kEmpty};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> errors{0};
};

struct alignas(64) StatShard {
  std::atomic<std::uint64_t> counters[7] = {};
  std::atomic<std::int64_t> last_request{TrendSlot::kEmpty};  // Unix seconds
  // Minutes by their number modulo the ring's size (one more than the
  // buckets kept, so the oldest one kept is never the one overwritten).
  std::array<TrendSlot, kTrendBuckets + 1> trend;
};

}  // namespace detail

// One figure of a block, read as the sum of its shards.
class StatCounter {
 public:
  std::uint64_t load(std::memory_order order = std::memory_order_relaxed) const;
  operator std::uint64_t() const { return load(); }
  void fetch_add(std::uint64_t n, std::memory_order order = std::memory_order_relaxed);

 private:
  friend struct ApiStats;
  StatCounter(std::array<detail::StatShard, detail::kStatShards>& shards, int index)
      : shards_(shards), index_(index) {}
  std::array<detail::StatShard, detail::kStatShards>& shards_;
  int index_;
};

struct ApiStats {
 private:
  std::array<detail::StatShard, detail::kStatShards> shards_;

 public:
  ApiStats() = default;
  ApiStats(const ApiStats&) = delete;
  ApiStats& operator=(const ApiStats&) = delete;

  StatCounter total{shards_, 0};          // authorization attempts recorded
  StatCounter authed{shards_, 1};         // of these, successful
  StatCounter auth_failures{shards_, 2};  // of these, failed
  StatCounter completed{shards_, 3};      // answers recorded
  StatCounter errors{shards_, 4};         // answers with status 400 or higher
  StatCounter read_bytes{shards_, 5};     // bytes of 200 answers of the read routes
  StatCounter written_bytes{shards_, 6};  // bytes of 200 answers of the write routes

  // The latest stamp, RFC 3339 in UTC to the second.
  std::optional<std::string> last_request_copy() const;
  // The minutes with requests, oldest first, at most kTrendBuckets.
  std::deque<TrendBucket> trend_copy() const;

  // last_request becomes `unix_seconds`.
  void stamp_last_request(std::int64_t unix_seconds);
  // The minute `minute` counts one request, and one error with `error`.
  void count_in_trend(std::int64_t minute, bool error);
};

// total + 1, then authed or auth_failures + 1; with `stamp`, last_request
// becomes the current time.
void record_auth_attempt(ApiStats& block, bool succeeded, bool stamp);

// last_request becomes the current time.
void stamp_last_request(ApiStats& block);

// completed + 1; errors + 1 for a status of 400 or more; for status 200
// the byte count (0 when none) is added to the route's byte counter; the
// bucket of the current minute counts the request (the 15 latest minutes
// with requests are kept).
void record_request_stats(ApiStats& block, http::ByteCounter counter, unsigned status,
                          std::optional<std::uint64_t> bytes);
// The same at a given Unix time in seconds.
void record_request_stats_at(ApiStats& block, http::ByteCounter counter, unsigned status,
                             std::optional<std::uint64_t> bytes, std::int64_t unix_seconds);

}  // namespace qv::api
