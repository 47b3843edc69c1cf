// A bounded broadcast channel: one sending side, any number of receivers,
// each of which sees every value sent after it subscribed.
//
// The channel keeps the last `capacity` values in a ring. Sending never
// blocks and never fails: it overwrites the oldest slot. A receiver that
// falls more than `capacity` values behind loses the oldest ones; its next
// receive reports how many it missed (lagged) and it then goes on with the
// oldest value still held. With no receiver at all a send keeps nothing.
// Dropping the sender closes the channel: receivers drain what is left and
// then see closed.
//
// Thread-safe: the sender and every receiver may be used from different
// threads (one receiver object from one thread or coroutine at a time).
// Receivers wait blocking (recv, recv_until) or as Asio coroutines
// (async_recv); the wake-up goes through a WatchSignal bumped per send.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/mutex.h"
#include "core/base/watch.h"

namespace qv {

template <class T>
struct Received {
  enum class Status { value, lagged, empty, closed };
  Status status = Status::empty;
  std::optional<T> value;   // Status::value
  std::uint64_t missed = 0; // Status::lagged: values lost since the last receive
};

namespace broadcast_detail {

template <class T>
struct Shared {
  explicit Shared(std::size_t cap) : slots(cap == 0 ? 1 : cap) {}
  Mutex mu;
  WatchSignal signal;  // bumped after every stored value, closed with the sender
  std::vector<std::optional<T>> slots GUARDED_BY(mu);
  std::uint64_t sent GUARDED_BY(mu) = 0;  // values ever stored; slot of n is n % size
  std::size_t receivers GUARDED_BY(mu) = 0;
  bool closed GUARDED_BY(mu) = false;
};

}  // namespace broadcast_detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&& o) noexcept
      : shared_(std::move(o.shared_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      release();
      shared_ = std::move(o.shared_);
      next_ = o.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // The next value, a lag report, or empty / closed; never waits.
  Received<T> try_recv() {
    if (!shared_) return {Received<T>::Status::closed, std::nullopt, 0};
    MutexLock lock(shared_->mu);
    return take_locked();
  }

  // Waits until a value or a lag report is there, or the channel closed.
  Received<T> recv() { return recv_until(std::nullopt); }

  // As recv(), giving empty when nothing came before `deadline`.
  Received<T> recv_until(std::optional<WatchSignal::Clock::time_point> deadline) {
    if (!shared_) return {Received<T>::Status::closed, std::nullopt, 0};
    for (;;) {
      std::uint64_t seen;
      if (auto r = poll(seen); r.status != Received<T>::Status::empty) return r;
      if (shared_->signal.wait_blocking(seen, deadline).status == WatchStatus::timed_out)
        return try_recv();
    }
  }

  // As recv(), resuming the coroutine on its own executor.
  boost::asio::awaitable<Received<T>> async_recv() {
    if (!shared_) co_return Received<T>{Received<T>::Status::closed, std::nullopt, 0};
    auto ex = co_await boost::asio::this_coro::executor;
    for (;;) {
      std::uint64_t seen;
      if (auto r = poll(seen); r.status != Received<T>::Status::empty) co_return r;
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(WatchWait)>(
          [&](auto handler) {
            shared_->signal.wait_async(seen, std::nullopt, ex,
                                       [h = std::move(handler), ex](WatchWait w) mutable {
                                         boost::asio::post(ex, [h = std::move(h), w]() mutable { h(w); });
                                       });
          },
          boost::asio::use_awaitable);
    }
  }

 private:
  template <class>
  friend class BroadcastSender;

  explicit BroadcastReceiver(std::shared_ptr<broadcast_detail::Shared<T>> s, std::uint64_t next)
      : shared_(std::move(s)), next_(next) {}

  // A receive that does not wait; when it finds nothing, `seen` is the
  // signal version to wait past.
  Received<T> poll(std::uint64_t& seen) {
    MutexLock lock(shared_->mu);
    seen = shared_->signal.version();
    return take_locked();
  }

  Received<T> take_locked() REQUIRES(shared_->mu) {
    const std::uint64_t cap = shared_->slots.size();
    const std::uint64_t oldest = shared_->sent > cap ? shared_->sent - cap : 0;
    if (next_ < oldest) {
      std::uint64_t missed = oldest - next_;
      next_ = oldest;
      return {Received<T>::Status::lagged, std::nullopt, missed};
    }
    if (next_ < shared_->sent) {
      Received<T> r{Received<T>::Status::value, shared_->slots[next_ % cap], 0};
      ++next_;
      return r;
    }
    return {shared_->closed ? Received<T>::Status::closed : Received<T>::Status::empty, std::nullopt, 0};
  }

  void release() {
    if (!shared_) return;
    MutexLock lock(shared_->mu);
    --shared_->receivers;
  }

  std::shared_ptr<broadcast_detail::Shared<T>> shared_;
  std::uint64_t next_ = 0;
};

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity)
      : shared_(std::make_shared<broadcast_detail::Shared<T>>(capacity)) {}
  BroadcastSender(const BroadcastSender&) = delete;
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  ~BroadcastSender() {
    {
      MutexLock lock(shared_->mu);
      shared_->closed = true;
    }
    shared_->signal.close();
  }

  // A receiver that sees the values sent from now on.
  BroadcastReceiver<T> subscribe() {
    MutexLock lock(shared_->mu);
    ++shared_->receivers;
    return BroadcastReceiver<T>(shared_, shared_->sent);
  }

  // Stores the value for every receiver, overwriting the oldest slot when
  // the ring is full. Returns the number of receivers (0: value dropped).
  std::size_t send(T value) {
    std::size_t n;
    {
      MutexLock lock(shared_->mu);
      n = shared_->receivers;
      if (n == 0) return 0;
      shared_->slots[shared_->sent % shared_->slots.size()] = std::move(value);
      ++shared_->sent;
    }
    shared_->signal.bump();
    return n;
  }

  // As send() for each value in order, under one lock and with one wake-up:
  // a receiver that waits sees them all at once. The values are moved from.
  std::size_t send_all(std::span<T> values) {
    std::size_t n;
    {
      MutexLock lock(shared_->mu);
      n = shared_->receivers;
      if (n == 0 || values.empty()) return n;
      for (T& v : values) shared_->slots[shared_->sent++ % shared_->slots.size()] = std::move(v);
    }
    shared_->signal.bump();
    return n;
  }

  std::size_t receiver_count() const {
    MutexLock lock(shared_->mu);
    return shared_->receivers;
  }

 private:
  std::shared_ptr<broadcast_detail::Shared<T>> shared_;
};

}  // namespace qv
