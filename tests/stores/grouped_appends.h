// Appends that commit as one group, for tests of the group commit: the
// caller's lines queue, in order, behind a first line whose writer is held
// at the store's mutex; once it lets go, the second writer commits all the
// queued lines at once.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/stores/log_store.h"

namespace qv::test {

inline void wait_for_queued(stores::LogStore& store, std::size_t n) {
  for (;;) {
    {
      MutexLock lock(store.queue_mutex);
      if (store.queue.size() >= n) return;
    }
    std::this_thread::yield();
  }
}

// `first` is committed alone, then `group` together.
inline void append_grouped(stores::LogStore& store, const std::string& first, const std::vector<std::string>& group) {
  std::vector<std::thread> writers;
  {
    std::unique_lock hold(store.mutex);
    writers.emplace_back([&] { stores::append_log_line(store, first); });
    wait_for_queued(store, 1);
    for (std::size_t i = 0; i < group.size(); ++i) {
      writers.emplace_back([&store, line = group[i]] { stores::append_log_line(store, line); });
      wait_for_queued(store, i + 2);
    }
  }
  for (auto& w : writers) w.join();
}

}  // namespace qv::test
