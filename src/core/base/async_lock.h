// Asynchronous locks for the controller's command and supervisor tasks:
// a coroutine waits for the lock without holding a thread, and waiters
// are served in the order they asked. The holder is an owned value that
// unlocks when dropped, on any thread.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/base/semaphore.h"

namespace qv {

// An asynchronous mutex that guards no data.
class AsyncMutex {
 public:
  using Guard = async::Permit;

  // Waits for the lock; none once the mutex is closed (the program ends).
  boost::asio::awaitable<std::optional<Guard>> lock() { co_return co_await sem_->acquire(); }
  std::optional<Guard> try_lock() { return sem_->try_acquire(); }
  void close() { sem_->close(); }

 private:
  std::shared_ptr<async::AsyncSemaphore> sem_ = async::AsyncSemaphore::create(1);
};

// A value behind an asynchronous mutex, reached only through the holder.
template <class T>
class AsyncGuarded {
 public:
  class Holder {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

   private:
    friend class AsyncGuarded;
    Holder(AsyncMutex::Guard guard, T& v) : guard_(std::move(guard)), value_(&v) {}
    AsyncMutex::Guard guard_;
    T* value_;
  };

  AsyncGuarded() = default;
  explicit AsyncGuarded(T value) : value_(std::move(value)) {}
  AsyncGuarded(const AsyncGuarded&) = delete;
  AsyncGuarded& operator=(const AsyncGuarded&) = delete;

  boost::asio::awaitable<std::optional<Holder>> lock() {
    auto guard = co_await mutex_.lock();
    if (!guard) co_return std::nullopt;
    co_return Holder(std::move(*guard), value_);
  }
  std::optional<Holder> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Holder(std::move(*guard), value_);
  }
  void close() { mutex_.close(); }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace qv
