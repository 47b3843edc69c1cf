// Waiting in tests for a condition that a change signal announces.
#pragma once

#include <chrono>

#include "core/base/watch.h"

namespace qv::test {

// Checks `done` at once and again each time `signal` moves, until it
// holds or `limit` passes; gives its last answer. A wait that sees no
// change for `quiet` checks again anyway, for work that ended without
// anyone left to announce it.
template <class F>
bool wait_on_signal(const WatchSignal& signal, F&& done, std::chrono::seconds limit = std::chrono::seconds(60),
                    std::chrono::seconds quiet = std::chrono::seconds(5)) {
  const auto deadline = WatchSignal::Clock::now() + limit;
  while (true) {
    const auto seen = signal.version();
    if (done()) return true;
    const auto now = WatchSignal::Clock::now();
    if (now >= deadline) return false;
    if (signal.wait_blocking(seen, std::min(deadline, now + quiet)).status == WatchStatus::closed) return done();
  }
}

}  // namespace qv::test
