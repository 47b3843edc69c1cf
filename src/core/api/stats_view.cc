#include "core/api/stats_view.h"

#include <chrono>

namespace qv::api {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::vector<TrendBucket> minute_buckets(const std::deque<TrendBucket>& trend,
                                        std::int64_t current_minute) {
  std::vector<TrendBucket> out;
  for (const TrendBucket& b : trend)
    if (b.minute >= current_minute - (kTrendWindowMinutes - 1)) out.push_back(b);
  return out;
}

nlohmann::json api_stats_snapshot_at(const ApiStats& block, std::int64_t unix_seconds) {
  nlohmann::json out = nlohmann::json::object();
  out["total"] = block.total.load(std::memory_order_relaxed);
  out["authed"] = block.authed.load(std::memory_order_relaxed);
  out["auth_failures"] = block.auth_failures.load(std::memory_order_relaxed);
  const auto last = block.last_request_copy();
  out["last_request"] = last ? nlohmann::json(*last) : nlohmann::json(nullptr);
  out["completed"] = block.completed.load(std::memory_order_relaxed);
  out["errors"] = block.errors.load(std::memory_order_relaxed);
  out["read_bytes"] = block.read_bytes.load(std::memory_order_relaxed);
  out["written_bytes"] = block.written_bytes.load(std::memory_order_relaxed);
  nlohmann::json trend = nlohmann::json::array();
  for (const TrendBucket& b : minute_buckets(block.trend_copy(), floor_div(unix_seconds, 60)))
    trend.push_back({{"minute", b.minute}, {"requests", b.requests}, {"errors", b.errors}});
  out["trend"] = std::move(trend);
  return out;
}

nlohmann::json api_stats_snapshot(const ApiStats& block) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return api_stats_snapshot_at(block, secs);
}

}  // namespace qv::api
