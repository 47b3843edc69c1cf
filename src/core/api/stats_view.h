// The request statistics as the desktop shows them: one statistics block
// read into a JSON value (the status snapshot, and the window's statistics
// command, which nests the file-routes block under "file_activity").
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/stats.h"

namespace qv::api {

// The trend covers the current minute and the 14 before it.
inline constexpr std::int64_t kTrendWindowMinutes = 15;

// {"auth_failures","authed","completed","errors","last_request" (text or
// null),"read_bytes","total","trend","written_bytes"}; each trend bucket
// {"errors","minute","requests"}, oldest first. Counters are read one by
// one without a common lock, so a snapshot taken during a request may mix
// counts from before and after it.
nlohmann::json api_stats_snapshot(const ApiStats& block);
// The same with the current time given (seconds since 1970).
nlohmann::json api_stats_snapshot_at(const ApiStats& block, std::int64_t unix_seconds);

// The buckets of minutes `current_minute` - 14 to `current_minute`, in
// queue order; minutes without requests have none.
std::vector<TrendBucket> minute_buckets(const std::deque<TrendBucket>& trend,
                                        std::int64_t current_minute);

}  // namespace qv::api
