// A single-value change channel: one current value with a version number
// that rises on every change, and waiters that wake when it moves past
// the version they last saw. Waiters may be blocking threads or Asio
// coroutines; a change never blocks on them.
//
//   Watch<ServiceStatus> status{initial};
//   auto [value, seen] = status.snapshot();
//   ... co_await status.async_wait(seen) ...   // or status.wait_blocking(seen)
//
// mark_changed() wakes the waiters without a new value (the readers
// rebuild what they show from other state). close() wakes everyone for
// good: waits return Closed from then on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/mutex.h"

namespace qv {

enum class WatchStatus : std::uint8_t { changed, timed_out, closed };

struct WatchWait {
  WatchStatus status = WatchStatus::changed;
  std::uint64_t version = 0;  // the version when the wait ended
};

// The version counter and the waiters, without the value. Thread-safe.
class WatchSignal {
 public:
  using Clock = std::chrono::steady_clock;
  using Completion = std::move_only_function<void(WatchWait)>;

  WatchSignal();
  WatchSignal(const WatchSignal&) = delete;
  WatchSignal& operator=(const WatchSignal&) = delete;
  ~WatchSignal();

  std::uint64_t version() const;
  bool closed() const;

  // Raises the version by one and wakes every waiter.
  void bump();
  // Wakes every waiter with Closed; later waits end at once.
  void close();

  // Waits until the version differs from `seen`, the deadline passes or
  // the channel is closed.
  WatchWait wait_blocking(std::uint64_t seen, std::optional<Clock::time_point> deadline = {}) const;

  // Registers `done`, called exactly once (from the thread that ends the
  // wait; it must only post its work). With a timeout, a timer on `ex`
  // ends the wait with TimedOut.
  void wait_async(std::uint64_t seen, std::optional<Clock::duration> timeout, boost::asio::any_io_executor ex,
                  Completion done);

 private:
  // Shared with pending timers, which may fire while the channel goes away.
  struct State;
  std::shared_ptr<State> state_;
};

template <class T>
class Watch {
 public:
  using Clock = WatchSignal::Clock;

  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // A copy of the current value, taken under the value's read lock.
  T get() const {
    ReaderLock lock(mu_);
    return value_;
  }
  // What `look` gives from the current value, under the value's read lock
  // (for a few fields of a large value without its copy).
  template <class F>
  auto read(F&& look) const {
    ReaderLock lock(mu_);
    return std::forward<F>(look)(value_);
  }
  // The value and the version it belongs to (the version may already be
  // newer than the value's change when a change is in flight; waiting on
  // it then returns at once).
  std::pair<T, std::uint64_t> snapshot() const {
    ReaderLock lock(mu_);
    return {value_, signal_.version()};
  }
  std::uint64_t version() const { return signal_.version(); }
  bool closed() const { return signal_.closed(); }

  void set(T value) {
    {
      WriterLock lock(mu_);
      value_ = std::move(value);
    }
    signal_.bump();
  }
  // Changes the value in place under the write lock, then wakes waiters.
  template <class F>
  void modify(F&& change) {
    {
      WriterLock lock(mu_);
      std::forward<F>(change)(value_);
    }
    signal_.bump();
  }
  void mark_changed() { signal_.bump(); }
  void close() { signal_.close(); }

  WatchWait wait_blocking(std::uint64_t seen, std::optional<Clock::time_point> deadline = {}) const {
    return signal_.wait_blocking(seen, deadline);
  }

  // Resumes the coroutine on its own executor when the version differs
  // from `seen`, the timeout passes or the channel closes.
  boost::asio::awaitable<WatchWait> async_wait(std::uint64_t seen,
                                               std::optional<Clock::duration> timeout = {}) const {
    auto ex = co_await boost::asio::this_coro::executor;
    // A named initiation: g++ 12 releases the captured executor twice when
    // the lambda is a temporary inside the co_await (docs/architecture.md).
    auto initiation = [this, seen, timeout, ex](auto handler) {
      signal_.wait_async(seen, timeout, ex, [h = std::move(handler), ex](WatchWait r) mutable {
        boost::asio::post(ex, [h = std::move(h), r]() mutable { h(r); });
      });
    };
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(WatchWait)>(
        std::move(initiation), boost::asio::use_awaitable);
  }

 private:
  mutable SharedMutex mu_;
  T value_ GUARDED_BY(mu_);
  mutable WatchSignal signal_;
};

}  // namespace qv
