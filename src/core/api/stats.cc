#include "core/api/stats.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "core/base/time.h"

namespace qv::api {

namespace detail {

std::size_t stat_shard() {
  // Threads take slots in turn as they first count: the io threads, which
  // count nearly everything, each get one of their own.
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kStatShards;
  return slot;
}

}  // namespace detail

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::uint64_t StatCounter::load(std::memory_order order) const {
  std::uint64_t sum = 0;
  for (const auto& shard : shards_) sum += shard.counters[index_].load(order);
  return sum;
}

void StatCounter::fetch_add(std::uint64_t n, std::memory_order order) {
  shards_[detail::stat_shard()].counters[index_].fetch_add(n, order);
}

void ApiStats::stamp_last_request(std::int64_t unix_seconds) {
  shards_[detail::stat_shard()].last_request.store(unix_seconds, std::memory_order_relaxed);
}

std::optional<std::string> ApiStats::last_request_copy() const {
  std::int64_t latest = detail::TrendSlot::kEmpty;
  for (const auto& shard : shards_) latest = std::max(latest, shard.last_request.load(std::memory_order_relaxed));
  if (latest == detail::TrendSlot::kEmpty) return std::nullopt;
  return rfc3339_utc(SystemTime(std::chrono::seconds(latest)));
}

void ApiStats::count_in_trend(std::int64_t minute, bool error) {
  using detail::TrendSlot;
  constexpr auto n = static_cast<std::int64_t>(std::tuple_size_v<decltype(detail::StatShard::trend)>);
  // Floor modulo, so that minutes before 1970 find their slot too.
  std::int64_t index = minute % n;
  if (index < 0) index += n;
  TrendSlot& slot = shards_[detail::stat_shard()].trend[static_cast<std::size_t>(index)];
  while (true) {
    std::int64_t held = slot.minute.load(std::memory_order_acquire);
    if (held == minute) {
      slot.requests.fetch_add(1, std::memory_order_relaxed);
      if (error) slot.errors.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (held == TrendSlot::kBusy) {
      std::this_thread::yield();
      continue;
    }
    // A minute older than the one the slot holds is long out of the
    // window (the clock went back): it no longer shows.
    if (held != TrendSlot::kEmpty && held > minute) return;
    // The slot moves on to this minute: emptied while marked busy, so no
    // count of the new minute lands before it is cleared.
    if (slot.minute.compare_exchange_weak(held, TrendSlot::kBusy, std::memory_order_acquire)) {
      slot.requests.store(0, std::memory_order_relaxed);
      slot.errors.store(0, std::memory_order_relaxed);
      slot.minute.store(minute, std::memory_order_release);
    }
  }
}

std::deque<TrendBucket> ApiStats::trend_copy() const {
  using detail::TrendSlot;
  std::map<std::int64_t, TrendBucket> minutes;
  for (const auto& shard : shards_)
    for (const TrendSlot& slot : shard.trend) {
      const std::int64_t minute = slot.minute.load(std::memory_order_acquire);
      if (minute == TrendSlot::kEmpty || minute == TrendSlot::kBusy) continue;
      TrendBucket& b = minutes.try_emplace(minute, TrendBucket{minute, 0, 0}).first->second;
      b.requests += slot.requests.load(std::memory_order_relaxed);
      b.errors += slot.errors.load(std::memory_order_relaxed);
    }
  std::deque<TrendBucket> out;
  for (auto it = minutes.rbegin(); it != minutes.rend() && out.size() < kTrendBuckets; ++it) out.push_front(it->second);
  return out;
}

void record_auth_attempt(ApiStats& block, bool succeeded, bool stamp) {
  block.total.fetch_add(1);
  (succeeded ? block.authed : block.auth_failures).fetch_add(1);
  if (stamp) stamp_last_request(block);
}

void stamp_last_request(ApiStats& block) { block.stamp_last_request(unix_now()); }

void record_request_stats(ApiStats& block, http::ByteCounter counter, unsigned status,
                          std::optional<std::uint64_t> bytes) {
  record_request_stats_at(block, counter, status, bytes, unix_now());
}

void record_request_stats_at(ApiStats& block, http::ByteCounter counter, unsigned status,
                             std::optional<std::uint64_t> bytes, std::int64_t unix_seconds) {
  block.completed.fetch_add(1);
  const bool error = status >= 400;
  if (error) {
    block.errors.fetch_add(1);
  } else if (status == 200) {
    std::uint64_t n = bytes.value_or(0);
    if (counter == http::ByteCounter::read)
      block.read_bytes.fetch_add(n);
    else if (counter == http::ByteCounter::written)
      block.written_bytes.fetch_add(n);
  }
  // Floor division, so that times before 1970 land in the right minute.
  std::int64_t minute = unix_seconds / 60 - (unix_seconds % 60 < 0 ? 1 : 0);
  block.count_in_trend(minute, error);
}

}  // namespace qv::api
