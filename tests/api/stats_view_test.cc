/*
 * Checks the JSON view that api_stats_snapshot_at builds from an ApiStats block. The tests fill
 * the block through the recording functions at chosen seconds and pass the present time in, so the
 * trend window is fixed.
 */
#include "core/api/stats_view.h"

#include <gtest/gtest.h>

namespace qv::api {
namespace {

constexpr std::int64_t kMinute = 29'000'000;  // some Unix minute
constexpr std::int64_t kNow = kMinute * 60 + 42;

TEST(ApiStatsView, EmptyBlockGivesZerosNullAndNoTrend) {
  ApiStats block;
  EXPECT_EQ(api_stats_snapshot_at(block, kNow).dump(),
            R"({"auth_failures":0,"authed":0,"completed":0,"errors":0,"last_request":null,)"
            R"("read_bytes":0,"total":0,"trend":[],"written_bytes":0})");
}

TEST(ApiStatsView, CountersAndTheLastFifteenMinutes) {
  ApiStats block;
  record_auth_attempt(block, true, false);
  record_auth_attempt(block, false, false);
  block.stamp_last_request(1798708893);  // 2026-12-31T09:21:33Z
  // Too old for the trend, yet its 4096 bytes stay in read_bytes, since the totals have no window.
  record_request_stats_at(block, http::ByteCounter::read, 200, 4096, (kMinute - 20) * 60);
  // The last second of minute M-15 is only 14 min 43 s before kNow and still falls out: the window
  // is cut by whole minutes, M-14 to M.
  record_request_stats_at(block, http::ByteCounter::written, 200, 10, (kMinute - 15) * 60 + 59);
  record_request_stats_at(block, http::ByteCounter::read, 404, std::nullopt, (kMinute - 14) * 60);
  record_request_stats_at(block, http::ByteCounter::read, 200, 1, kMinute * 60 + 1);
  record_request_stats_at(block, http::ByteCounter::read, 500, 1, kMinute * 60 + 2);

  const nlohmann::json snap = api_stats_snapshot_at(block, kNow);
  EXPECT_EQ(snap["total"], 2);
  EXPECT_EQ(snap["authed"], 1);
  EXPECT_EQ(snap["auth_failures"], 1);
  EXPECT_EQ(snap["last_request"], "2026-12-31T09:21:33+00:00");
  EXPECT_EQ(snap["completed"], 5);
  EXPECT_EQ(snap["errors"], 2);
  // 4096 + 1; the byte given with status 500 is not counted.
  EXPECT_EQ(snap["read_bytes"], 4097);
  EXPECT_EQ(snap["written_bytes"], 10);
  // Minutes M-20 and M-15 fall out; M-14 and M stay, with no filler buckets.
  EXPECT_EQ(snap["trend"].dump(),
            "[{\"errors\":1,\"minute\":" + std::to_string(kMinute - 14) +
                ",\"requests\":1},{\"errors\":1,\"minute\":" + std::to_string(kMinute) +
                ",\"requests\":2}]");
  // Unchanged within the minute.
  EXPECT_EQ(api_stats_snapshot_at(block, kMinute * 60 + 59), snap);
}

}  // namespace
}  // namespace qv::api
