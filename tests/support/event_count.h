// A count of events that threads wait on, behind a mutex and condition
// variable rather than an atomic wait or std::latch: those go through the
// Windows toolchain's atomic wait, and a test waiting on std::latch once
// hung under Wine.
#pragma once

#include <chrono>
#include <cstddef>

#include "core/base/mutex.h"

namespace qv::test {

class EventCount {
 public:
  void add() {
    MutexLock lock(mu_);
    ++count_;
    changed_.notify_all();
  }
  // Returns once `n` events have been counted.
  void wait_for(std::size_t n) {
    MutexLock lock(mu_);
    changed_.wait(lock, [&]() REQUIRES(mu_) { return count_ >= n; });
  }
  // The same within `limit`: false when it passed first.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) {
    MutexLock lock(mu_);
    return changed_.wait_for(lock, limit, [&]() REQUIRES(mu_) { return count_ >= n; });
  }
  std::size_t count() {
    MutexLock lock(mu_);
    return count_;
  }

 private:
  Mutex mu_;
  CondVar changed_;
  std::size_t count_ GUARDED_BY(mu_) = 0;
};

}  // namespace qv::test
