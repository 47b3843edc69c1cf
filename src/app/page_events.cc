/*
 * Carries log records from broadcast channels towards a page without letting a backlog grow. One
 * coroutine per store drains its receiver into a shared outbox, which keeps the newest lines and
 * remembers losses. The first arrival in an idle outbox runs the wake callback; the consumer then
 * repeats take, deliver and settle until settle answers false. Until that happens the busy flag
 * keeps later arrivals from waking it again.
 */
#include "app/page_events.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace qv::app {

nlohmann::ordered_json bridge_log_line_json(const stores::BridgeLogLine& line) {
  nlohmann::ordered_json j;
  j["seq"] = line.seq;
  j["kind"] = line.kind;
  j["text"] = line.text;
  j["persisted"] = line.persisted;
  return j;
}

// A capacity of 0 becomes 1, since put() would otherwise call pop_front() on an empty deque.
PageLogOutbox::PageLogOutbox(std::size_t capacity, std::function<void()> wake)
    : capacity_(capacity == 0 ? 1 : capacity), wake_(std::move(wake)) {}

bool PageLogOutbox::arrived() {
  if (busy_) return false;
  busy_ = true;
  return true;
}

void PageLogOutbox::put(const stores::BridgeLogLine& line) {
  bool wake;
  {
    MutexLock lock(mutex_);
    if (lines_.size() == capacity_) {
      lines_.pop_front();
      missed_since_take_ = true;
      ++lost_;
    }
    lines_.push_back(line);
    wake = arrived();
  }
  // Called after the lock is released, so a callback that goes straight to take() does not
  // deadlock on mutex_.
  if (wake) wake_();
}

void PageLogOutbox::note_missed(std::uint64_t lines) {
  bool wake;
  {
    MutexLock lock(mutex_);
    missed_since_take_ = true;
    lost_ += lines;
    wake = arrived();
  }
  if (wake) wake_();
}

std::vector<PageEvent> PageLogOutbox::take() {
  std::deque<stores::BridgeLogLine> lines;
  bool missed;
  {
    // Lines and loss flag are taken under one lock, so each loss is reported by exactly one take;
    // busy_ stays set.
    MutexLock lock(mutex_);
    lines.swap(lines_);
    missed = std::exchange(missed_since_take_, false);
  }
  // Written outside the lock: the forwarders go on meanwhile.
  std::vector<PageEvent> events;
  events.reserve(lines.size() + 1);
  if (missed) events.push_back({"bridge-log-gap", "null"});
  for (const auto& line : lines)
    events.push_back({"bridge-log", bridge_log_line_json(line).dump(-1, ' ', /*ensure_ascii=*/true)});
  return events;
}

bool PageLogOutbox::settle() {
  MutexLock lock(mutex_);
  // Whatever arrived during delivery found busy_ set and woke nobody, so this check is what keeps
  // it from being stranded.
  busy_ = !lines_.empty() || missed_since_take_;
  return busy_;
}

std::uint64_t PageLogOutbox::lost() const {
  MutexLock lock(mutex_);
  return lost_;
}

std::size_t PageLogOutbox::waiting() const {
  MutexLock lock(mutex_);
  return lines_.size();
}

boost::asio::awaitable<void> forward_bridge_logs(BroadcastReceiver<stores::BridgeLogLine> lines,
                                                 std::shared_ptr<PageLogOutbox> outbox,
                                                 std::chrono::milliseconds pace) {
  using Status = Received<stores::BridgeLogLine>::Status;
  boost::asio::steady_timer rest(co_await boost::asio::this_coro::executor);
  for (;;) {
    // Everything the channel holds, then the rest; the wait comes after it.
    for (auto r = co_await lines.async_recv(); r.status != Status::empty; r = lines.try_recv()) {
      if (r.status == Status::closed) co_return;
      if (r.status == Status::value) outbox->put(*r.value);
      else outbox->note_missed(r.missed);
    }
    // Resting only after the drain lets the first line after a quiet spell through at once; at 50
    // ms, a steady stream is drained at most about 20 times a second.
    if (pace.count() > 0) {
      rest.expires_after(pace);
      boost::system::error_code ignored;
      co_await rest.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
  }
}

// The coroutine holds `listening` by reference, so that object must outlive the wait.
boost::asio::awaitable<void> forward_bridge_logs_once_listened(const Watch<bool>& listening,
                                                               std::vector<std::weak_ptr<stores::LogStore>> stores,
                                                               std::shared_ptr<PageLogOutbox> outbox) {
  for (;;) {
    auto [on, seen] = listening.snapshot();
    if (on) break;
    if ((co_await listening.async_wait(seen)).status == WatchStatus::closed) co_return;
  }
  std::vector<BroadcastReceiver<stores::BridgeLogLine>> subscriptions;
  for (const auto& weak : stores)
    if (auto store = weak.lock()) subscriptions.push_back(store->record_channel.subscribe());
  auto ex = co_await boost::asio::this_coro::executor;
  for (auto& lines : subscriptions)
    boost::asio::co_spawn(ex, forward_bridge_logs(std::move(lines), outbox), boost::asio::detached);
}

}  // namespace qv::app
