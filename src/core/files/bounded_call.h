// A blocking call with an upper bound on the wait, for file-system queries
// that can hang on an unreachable network server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/base/mutex.h"

namespace qv::files {

// Calls still running after their caller gave up on them. Bounded so that a
// hung server cannot make every request leave a thread behind.
inline constexpr int kMaxAbandonedCalls = 16;

namespace detail {
inline std::atomic<int>& abandoned_calls() {
  static std::atomic<int> n{0};
  return n;
}
}  // namespace detail

// Runs `fn` on a helper thread and waits at most `limit` for its result;
// none when the limit passed. A call that outlives its limit finishes on its
// own and its result is dropped; while kMaxAbandonedCalls such calls are
// still running, new calls are refused at once (none). `fn` must own what it
// uses (capture by value).
template <class T>
std::optional<T> call_within(std::function<T()> fn, std::chrono::milliseconds limit) {
  struct Shared {
    Mutex mu;
    CondVar cv;
    std::optional<T> result GUARDED_BY(mu);
    bool abandoned GUARDED_BY(mu) = false;
  };
  if (detail::abandoned_calls().load() >= kMaxAbandonedCalls) return std::nullopt;
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, fn = std::move(fn)]() mutable {
      T value = fn();
      MutexLock lock(shared->mu);
      if (shared->abandoned) {
        detail::abandoned_calls().fetch_sub(1);
        return;
      }
      shared->result = std::move(value);
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had: treat like a call that never answered
  }
  MutexLock lock(shared->mu);
  if (!shared->cv.wait_for(lock, limit, [&]() REQUIRES(shared->mu) { return shared->result.has_value(); })) {
    shared->abandoned = true;
    detail::abandoned_calls().fetch_add(1);
    return std::nullopt;
  }
  return std::move(shared->result);
}

}  // namespace qv::files
