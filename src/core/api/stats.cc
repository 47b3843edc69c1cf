#include "core/api/stats.h"

#include <chrono>

#include "core/base/time.h"

namespace qv::api {

std::optional<std::string> ApiStats::last_request_copy() const {
  MutexLock lock(last_request_mu);
  return last_request;
}

std::deque<TrendBucket> ApiStats::trend_copy() const {
  MutexLock lock(trend_mu);
  return trend;
}

void record_auth_attempt(ApiStats& block, bool succeeded, bool stamp) {
  block.total.fetch_add(1, std::memory_order_relaxed);
  (succeeded ? block.authed : block.auth_failures).fetch_add(1, std::memory_order_relaxed);
  if (stamp) {
    std::string now = now_rfc3339_utc();
    MutexLock lock(block.last_request_mu);
    block.last_request = std::move(now);
  }
}

void record_request_stats(ApiStats& block, std::string_view route_label, unsigned status,
                          std::optional<std::uint64_t> bytes) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  record_request_stats_at(block, route_label, status, bytes, secs);
}

void record_request_stats_at(ApiStats& block, std::string_view route_label, unsigned status,
                             std::optional<std::uint64_t> bytes, std::int64_t unix_seconds) {
  block.completed.fetch_add(1, std::memory_order_relaxed);
  const bool error = status >= 400;
  if (error) {
    block.errors.fetch_add(1, std::memory_order_relaxed);
  } else if (status == 200) {
    std::uint64_t n = bytes.value_or(0);
    if (route_label == "/agent/v1/read" || route_label == "/api/read")
      block.read_bytes.fetch_add(n, std::memory_order_relaxed);
    else if (route_label == "/agent/v1/write" || route_label == "/api/write")
      block.written_bytes.fetch_add(n, std::memory_order_relaxed);
  }
  // Floor division, so that times before 1970 land in the right minute.
  std::int64_t minute = unix_seconds / 60 - (unix_seconds % 60 < 0 ? 1 : 0);
  MutexLock lock(block.trend_mu);
  if (block.trend.empty() || block.trend.back().minute != minute) {
    block.trend.push_back({minute, 0, 0});
    while (block.trend.size() > kTrendBuckets) block.trend.pop_front();
  }
  block.trend.back().requests += 1;
  if (error) block.trend.back().errors += 1;
}

}  // namespace qv::api
