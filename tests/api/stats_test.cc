#include "core/api/auth_failures.h"
#include "core/api/probe_table.h"
#include "core/api/stats.h"

#include <gtest/gtest.h>

namespace qv::api {
namespace {

TEST(RequestStats, CountersAndByteRoutes) {
  ApiStats s;
  record_request_stats_at(s, "/agent/v1/read", 200, 4096, 600);
  record_request_stats_at(s, "/api/read", 200, 10, 600);
  record_request_stats_at(s, "/agent/v1/write", 200, 7, 600);
  record_request_stats_at(s, "/agent/v1/read", 206, 99, 600);   // only status 200 moves bytes
  record_request_stats_at(s, "/agent/v1/list", 200, 50, 600);   // not a byte route
  record_request_stats_at(s, "/agent/v1/read", 413, 1, 600);
  record_request_stats_at(s, "/agent/v1/read", 200, std::nullopt, 600);
  EXPECT_EQ(s.completed, 7u);
  EXPECT_EQ(s.errors, 1u);
  EXPECT_EQ(s.read_bytes, 4106u);
  EXPECT_EQ(s.written_bytes, 7u);
  EXPECT_EQ(s.trend_copy(), (std::deque<TrendBucket>{{10, 7, 1}}));
}

TEST(RequestStats, TrendKeepsFifteenMinutes) {
  ApiStats s;
  for (int minute = 1; minute <= 16; ++minute) record_request_stats_at(s, "/", minute == 3 ? 500 : 200, {}, minute * 60 + 5);
  auto t = s.trend_copy();
  ASSERT_EQ(t.size(), 15u);
  EXPECT_EQ(t.front(), (TrendBucket{2, 1, 0}));
  EXPECT_EQ(t[1], (TrendBucket{3, 1, 1}));
  EXPECT_EQ(t.back().minute, 16);
}

TEST(AuthAttempts, StampOnlyWhenAsked) {
  ApiStats s;
  record_auth_attempt(s, false, false);
  EXPECT_FALSE(s.last_request_copy());
  record_auth_attempt(s, true, true);
  EXPECT_EQ(s.total, 2u);
  EXPECT_EQ(s.authed, 1u);
  EXPECT_EQ(s.auth_failures, 1u);
  ASSERT_TRUE(s.last_request_copy());
  EXPECT_TRUE(s.last_request_copy()->ends_with("+00:00"));
}

TEST(AuthFailureTracker, WindowOfAThousandFailures) {
  AuthFailureTracker t;
  auto t0 = AuthFailureTracker::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(t.track("127.0.0.1", t0 + std::chrono::milliseconds(i), 1000, std::chrono::seconds(60)));
  EXPECT_FALSE(t.track("127.0.0.1", t0 + std::chrono::seconds(59), 1000, std::chrono::seconds(60)));
  EXPECT_TRUE(t.track("::1", t0 + std::chrono::seconds(59), 1000, std::chrono::seconds(60))) << "clients are apart";
  // 60 s after the first failure a new window starts.
  EXPECT_TRUE(t.track("127.0.0.1", t0 + std::chrono::seconds(60), 1000, std::chrono::seconds(60)));
}

TEST(AuthFailureTracker, FullTableEvictsExpiredAndThenRefusesNewClients) {
  AuthFailureTracker t;
  auto t0 = AuthFailureTracker::Clock::time_point{} + std::chrono::hours(1);
  const auto w = std::chrono::seconds(60);
  for (int i = 0; i < 1024; ++i) t.track("old-" + std::to_string(i), t0, 1000, w);
  // The old windows are over: they make room.
  EXPECT_TRUE(t.track("new", t0 + w, 1000, w));
  EXPECT_EQ(t.size(), 1u);
  for (std::size_t i = 0; i < AuthFailureTracker::kMaxLive + 1; ++i) t.track("live-" + std::to_string(i), t0 + w, 1000, w);
  EXPECT_FALSE(t.track("one-more", t0 + w + std::chrono::seconds(1), 1000, w));
  EXPECT_EQ(t.size(), AuthFailureTracker::kMaxLive + 1) << "refused without recording";
}

TEST(ProbeStatusTable, RepeatsAreSkippedUntilAFailure) {
  ProbeStatusTable p;
  EXPECT_TRUE(p.record("/", "__root_GET__", 200));
  EXPECT_FALSE(p.record("/", "__root_GET__", 200));
  EXPECT_TRUE(p.record("/agent/v1/health", "tok-1", 200));
  EXPECT_TRUE(p.record("/agent/v1/health", "__internal_probe__", 200));
  EXPECT_TRUE(p.record("/", "__root_GET__", 429));
  EXPECT_EQ(p.size(), 0u);
  EXPECT_TRUE(p.record("/", "__root_GET__", 200));
  for (int i = 0; i < 63; ++i) p.record("/x", std::to_string(i), 200);
  EXPECT_EQ(p.size(), 64u);
  EXPECT_TRUE(p.record("/y", std::nullopt, 200));
  EXPECT_EQ(p.size(), 1u) << "emptied, not trimmed";
}

}  // namespace
}  // namespace qv::api
