// A counting semaphore for Asio coroutines.
//
// Waiters are served strictly in the order in which they asked. A permit is
// an owned value: destroying it (on any thread, for example at the end of a
// job on the blocking pool) gives it back and wakes the next waiter on that
// waiter's own executor. Closing the semaphore fails every waiter and every
// later acquire; permits already handed out stay valid until dropped.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/mutex.h"

namespace qv::async {

class AsyncSemaphore;

class Permit {
 public:
  Permit() = default;
  Permit(Permit&& o) noexcept : sem_(std::move(o.sem_)) {}
  Permit& operator=(Permit&& o) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  explicit operator bool() const { return sem_ != nullptr; }
  // Gives the permit back early; a no-op on an empty permit.
  void release();

 private:
  friend class AsyncSemaphore;
  explicit Permit(std::shared_ptr<AsyncSemaphore> s) : sem_(std::move(s)) {}
  std::shared_ptr<AsyncSemaphore> sem_;
};

// Always held by shared_ptr (permits keep it alive).
class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  static std::shared_ptr<AsyncSemaphore> create(std::size_t permits) {
    return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
  }

  // Waits without holding a thread. None when the semaphore is closed.
  boost::asio::awaitable<std::optional<Permit>> acquire();
  // A permit at once, or none when none is free (or closed).
  std::optional<Permit> try_acquire();

  void close();
  bool closed() const;
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  friend class Permit;
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  // Completes with true when a permit was granted, false when closed.
  using Waiter = std::function<void(bool)>;
  void enqueue(Waiter w);
  void give_back();

  mutable Mutex mu_;
  std::size_t available_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::deque<Waiter> waiters_ GUARDED_BY(mu_);
};

}  // namespace qv::async
