#include "core/api/auth_failures.h"

#include <limits>

namespace qv::api {

bool AuthFailureTracker::track(std::string_view client, Clock::time_point now, std::uint64_t max_failures,
                               std::chrono::seconds window) {
  auto elapsed_of = [now](Clock::time_point start) { return now > start ? now - start : Clock::duration::zero(); };
  MutexLock lock(mu_);
  std::string key(client);
  auto it = entries_.find(key);
  Clock::time_point start = now;
  std::uint64_t count = 1;
  if (it != entries_.end()) {
    start = it->second.window_start;
    count = it->second.count == std::numeric_limits<std::uint64_t>::max() ? it->second.count : it->second.count + 1;
  } else if (entries_.size() >= kEvictAt) {
    std::erase_if(entries_, [&](const auto& kv) { return elapsed_of(kv.second.window_start) >= window; });
    if (entries_.size() > kMaxLive) return false;
  }
  Entry recorded = elapsed_of(start) < window ? Entry{start, count} : Entry{now, 1};
  entries_[key] = recorded;
  return recorded.count <= max_failures;
}

std::size_t AuthFailureTracker::size() const {
  MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace qv::api
