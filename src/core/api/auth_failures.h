// Failed authorizations per client address. Too many failures within one
// window turn a client's 401 answers into 429 until the window ends; a
// valid credential is never refused here, and success clears nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/mutex.h"

namespace qv::api {

class AuthFailureTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // Eviction of expired windows starts at this many clients...
  static constexpr std::size_t kEvictAt = 1024;
  // ...and more than this many live ones afterwards refuse every new
  // client without recording it.
  static constexpr std::size_t kMaxLive = 16383;

  // Counts one failure of `client` at `now`; true while the client's count
  // within its window is at most `max_failures`.
  bool track(std::string_view client, Clock::time_point now, std::uint64_t max_failures,
             std::chrono::seconds window);

  std::size_t size() const;

 private:
  struct Entry {
    Clock::time_point window_start;
    std::uint64_t count = 0;
  };
  mutable Mutex mu_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace qv::api
