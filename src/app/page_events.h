// Log lines to the page: one task per log store forwards every record of
// its live channel into the page's outbox (`PageLogOutbox`), from which the
// window takes them as "bridge-log" events ({seq, kind, text, persisted}),
// preceded by one "bridge-log-gap" (null) when lines were lost on the way:
// overwritten in the store's channel because the task fell behind, or
// dropped from the outbox because the page did not keep up. The page then
// reads the recent lines back. The task ends when the store's channel
// closes.
//
// Nobody sees those events before a page listens (a window's view or the
// page bridge), and a window's page reads the recent lines back when it
// loads: `forward_bridge_logs_once_listened` waits for that first listener
// and only then subscribes, so a tray-only session does no work per log
// line (the channel keeps nothing without a receiver).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/base/broadcast.h"
#include "core/base/mutex.h"
#include "core/base/watch.h"
#include "core/stores/log_store.h"

namespace qv::app {

nlohmann::ordered_json bridge_log_line_json(const stores::BridgeLogLine& line);

// An event for the page: its name and its payload as JSON text.
using PageEvent = std::pair<std::string, std::string>;

// The log lines on their way to a page that may be slower than the logs
// (a busy API writes audit lines far faster than a page runs scripts): at
// most `capacity` lines wait; a line beyond that pushes out the oldest,
// which is counted. One consumer takes what waits, delivers it and settles;
// lines that arrive meanwhile wait for its next take, so a page that
// cannot keep up holds one batch and the outbox, never a growing queue.
class PageLogOutbox {
 public:
  // `wake` starts the consumer (it must then take): called by put() or
  // note_missed() when something arrives while the consumer is idle, on the
  // caller's thread, once until the consumer settles idle again.
  PageLogOutbox(std::size_t capacity, std::function<void()> wake);

  // Any thread.
  void put(const stores::BridgeLogLine& line);
  // Lines the store's channel lost before they reached the outbox.
  void note_missed(std::uint64_t lines);

  // The consumer: every event waiting, a gap first when lines were lost
  // since the last take. The consumer stays busy until it settles.
  std::vector<PageEvent> take();
  // The consumer has delivered what it took: true when more waits (take
  // again), else it is idle and the next arrival wakes it.
  bool settle();

  std::uint64_t lost() const;      // lines lost in total, for the records
  std::size_t waiting() const;

 private:
  bool arrived() REQUIRES(mutex_);  // true when the consumer must be woken

  const std::size_t capacity_;
  const std::function<void()> wake_;
  mutable Mutex mutex_;
  std::deque<stores::BridgeLogLine> lines_ GUARDED_BY(mutex_);
  bool missed_since_take_ GUARDED_BY(mutex_) = false;
  std::uint64_t lost_ GUARDED_BY(mutex_) = 0;
  bool busy_ GUARDED_BY(mutex_) = false;
};

// The lines a page's outbox keeps waiting at most.
inline constexpr std::size_t kPageLogBacklog = 512;

// How long a forwarder rests after taking what its channel held: the page
// shows new lines ten times a second, and a forwarder waiting on its
// channel is woken by every line, which under a busy API is a thread
// switch per request on the audit log's writer and a script for the
// window per few lines. Lines written meanwhile wait in the channel (its
// slots bound them; beyond, a gap). The first line after a quiet spell
// goes on at once.
inline constexpr std::chrono::milliseconds kPageLogPace{50};

boost::asio::awaitable<void> forward_bridge_logs(BroadcastReceiver<stores::BridgeLogLine> lines,
                                                 std::shared_ptr<PageLogOutbox> outbox,
                                                 std::chrono::milliseconds pace = kPageLogPace);

// Waits until `listening` holds true, then subscribes to each store still
// alive, in the order given (all before any line is forwarded), and starts
// one `forward_bridge_logs` per store on this coroutine's executor. Ends
// without subscribing when `listening` closes first.
boost::asio::awaitable<void> forward_bridge_logs_once_listened(const Watch<bool>& listening,
                                                               std::vector<std::weak_ptr<stores::LogStore>> stores,
                                                               std::shared_ptr<PageLogOutbox> outbox);

}  // namespace qv::app
