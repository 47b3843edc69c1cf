// The desktop's tasks that follow the controller's change watch (the tray
// refresh and the snapshot forwarding): after every change, `on_change`
// runs once; changes that arrive while it is busy count as one. A new
// follower counts the value present when it starts as already seen. The
// task ends when the watch closes.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/base/watch.h"

namespace qv::app {

// `owner` keeps the watch alive while the task waits on it.
template <class T>
boost::asio::awaitable<void> follow_changes([[maybe_unused]] std::shared_ptr<const void> owner, const Watch<T>& watch,
                                            std::function<void()> on_change) {
  std::uint64_t seen = watch.version();
  for (;;) {
    WatchWait r = co_await watch.async_wait(seen);
    if (r.status == WatchStatus::closed) co_return;
    // Everything up to now is covered by this one run, also the changes
    // that came between the wake-up and the resumption.
    seen = watch.version();
    on_change();
  }
}

}  // namespace qv::app
