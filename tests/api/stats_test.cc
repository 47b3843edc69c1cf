/*
 * Exercises the request counters, the per-minute trend, the auth failure tracker and the probe
 * table directly, with no server. Request times go in as Unix seconds and tracker times as
 * explicit time points, so no result there hangs on the real clock. One recorded request updates
 * the totals and the bucket of its minute, which is the seconds divided by 60. The threaded case
 * adds the same records from many threads and expects exact sums.
 */
#include "core/api/auth_failures.h"
#include "core/api/probe_table.h"
#include "core/api/stats.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::api {
namespace {

TEST(RequestStats, CountersAndByteRoutes) {
  ApiStats s;
  record_request_stats_at(s, http::ByteCounter::read, 200, 4096, 600);
  record_request_stats_at(s, http::ByteCounter::read, 200, 10, 600);
  record_request_stats_at(s, http::ByteCounter::written, 200, 7, 600);
  record_request_stats_at(s, http::ByteCounter::read, 206, 99, 600);   // only status 200 moves bytes
  record_request_stats_at(s, http::ByteCounter::none, 200, 50, 600);   // not a byte route
  // A 413 counts as completed and as an error, but its one byte is not added.
  record_request_stats_at(s, http::ByteCounter::read, 413, 1, 600);
  // A request without a known size is still counted, it just adds no bytes.
  record_request_stats_at(s, http::ByteCounter::read, 200, std::nullopt, 600);
  EXPECT_EQ(s.completed, 7u);
  EXPECT_EQ(s.errors, 1u);
  // 4096 + 10; the sizes given with 206, none and 413 are left out.
  EXPECT_EQ(s.read_bytes, 4106u);
  EXPECT_EQ(s.written_bytes, 7u);
  // Second 600 lies in minute 10, so all seven requests share one bucket with the single error.
  EXPECT_EQ(s.trend_copy(), (std::deque<TrendBucket>{{10, 7, 1}}));
}

TEST(RequestStats, TrendKeepsFifteenMinutes) {
  ApiStats s;
  // One request at second 5 of each of the minutes 1 to 16, with the only error in minute 3.
  for (int minute = 1; minute <= 16; ++minute) record_request_stats_at(s, http::ByteCounter::none, minute == 3 ? 500 : 200, {}, minute * 60 + 5);
  auto t = s.trend_copy();
  ASSERT_EQ(t.size(), 15u);
  // Sixteen minutes went into fifteen slots, so minute 1 is gone and minute 3 sits at index 1.
  EXPECT_EQ(t.front(), (TrendBucket{2, 1, 0}));
  EXPECT_EQ(t[1], (TrendBucket{3, 1, 1}));
  EXPECT_EQ(t.back().minute, 16);
}

// Threads count at once, more of them than there are shards, through more
// minutes than the trend holds slots: nothing is lost and the newest
// fifteen minutes are whole.
TEST(RequestStats, ThreadsCountingAtOnceAddUp) {
  ApiStats s;
  constexpr int kThreads = 40, kMinutes = 20, kPerMinute = 50;
  // Every thread finishes a minute before any begins the next. (A mutex
  // and a condition variable: std::barrier of this compiler's library
  // hangs under Wine.)
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, minute_done = 0;
  // Keeps all threads within one minute, so that none counts into a minute the trend has already
  // moved past. The last to arrive resets the count under the lock before it wakes the others, so
  // the next round starts from zero; its own wait returns at once because minute_done is already
  // m.
  auto finish_minute = [&](int m) {
    std::unique_lock lock(mu);
    if (++arrived == kThreads) {
      arrived = 0;
      minute_done = m;
      cv.notify_all();
    }
    cv.wait(lock, [&] { return minute_done >= m; });
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int m = 1; m <= kMinutes; ++m) {
        // Over 50 consecutive values of i exactly ten hit a multiple of five whatever t is, so the
        // error share is one fifth for each thread and minute. i % 60 keeps the second inside
        // minute m.
        for (int i = 0; i < kPerMinute; ++i)
          record_request_stats_at(s, http::ByteCounter::read, (t + i) % 5 == 0 ? 404 : 200, 2, m * 60 + i % 60);
        finish_minute(m);
      }
    });
  for (auto& th : threads) th.join();
  // 40 * 20 * 50 = 40,000 requests, of which 8,000 are errors; the other 32,000 read 2 bytes each,
  // 64,000 in all.
  const std::uint64_t all = std::uint64_t{kThreads} * kMinutes * kPerMinute;
  EXPECT_EQ(s.completed, all);
  EXPECT_EQ(s.errors, all / 5);
  EXPECT_EQ(s.read_bytes, 2 * (all - all / 5));
  auto trend = s.trend_copy();
  ASSERT_EQ(trend.size(), kTrendBuckets);
  // The first bucket is minute 20 - 15 + 1 = 6 and the last is 20; each holds 40 * 50 = 2,000
  // requests and 400 errors.
  for (std::size_t i = 0; i < trend.size(); ++i)
    EXPECT_EQ(trend[i], (TrendBucket{static_cast<std::int64_t>(kMinutes - kTrendBuckets + 1 + i),
                                     std::uint64_t{kThreads} * kPerMinute, std::uint64_t{kThreads} * kPerMinute / 5}));
}

TEST(AuthAttempts, StampOnlyWhenAsked) {
  ApiStats s;
  // The first flag says whether the attempt was authorised, the second whether it stamps the last
  // request.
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
  // The thousand failures above span only one second, so at 59 s they all still count and the next
  // one is refused.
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
  // Together with "new" this offers kMaxLive + 2 live clients, one more than the table takes, so
  // the last of the loop is already refused.
  for (std::size_t i = 0; i < AuthFailureTracker::kMaxLive + 1; ++i) t.track("live-" + std::to_string(i), t0 + w, 1000, w);
  EXPECT_FALSE(t.track("one-more", t0 + w + std::chrono::seconds(1), 1000, w));
  EXPECT_EQ(t.size(), AuthFailureTracker::kMaxLive + 1) << "refused without recording";
}

TEST(ProbeStatusTable, RepeatsAreSkippedUntilAFailure) {
  ProbeStatusTable p;
  // True means the probe is news. An entry is keyed by path and name together, so the same path
  // under another name is news again.
  EXPECT_TRUE(p.record("/", "__root_GET__", 200));
  EXPECT_FALSE(p.record("/", "__root_GET__", 200));
  EXPECT_TRUE(p.record("/agent/v1/health", "tok-1", 200));
  EXPECT_TRUE(p.record("/agent/v1/health", "__internal_probe__", 200));
  // A failing status is reported and empties the whole table, the entries of other paths included,
  // so the next 200 is news once more.
  EXPECT_TRUE(p.record("/", "__root_GET__", 429));
  EXPECT_EQ(p.size(), 0u);
  EXPECT_TRUE(p.record("/", "__root_GET__", 200));
  // 63 new keys plus the one for "/" fill the table to 64; the next new key clears it and is then
  // stored alone.
  for (int i = 0; i < 63; ++i) p.record("/x", std::to_string(i), 200);
  EXPECT_EQ(p.size(), 64u);
  EXPECT_TRUE(p.record("/y", std::nullopt, 200));
  EXPECT_EQ(p.size(), 1u) << "emptied, not trimmed";
}

}  // namespace
}  // namespace qv::api
