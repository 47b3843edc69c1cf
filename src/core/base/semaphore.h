// A counting semaphore for Asio coroutines.
//
// Waiters are served strictly in the order in which they asked. A permit is
// an owned value: destroying it (on any thread, for example at the end of a
// job on the blocking pool) gives it back and wakes the next waiter on that
// waiter's own executor. Closing the semaphore fails every waiter and every
// later acquire; permits already handed out stay valid until dropped.
//
// A waiter may also offer its work (acquire_or_serve): a holder that has
// finished its own work can then run it under its permit, on its own
// thread (serve_next), instead of handing the permit over. The permit never
// waits for the waiter's thread to be scheduled; the waiter resumes with
// the work done. Order is the same: only the front waiter is served.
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

  enum class Turn { granted, served, closed };
  // As acquire (`granted`: the permit is in `permit`), except that while
  // this waiter is at the front a holder may run `job` for it (`served`:
  // `job` ran, on the holder's thread, under the holder's permit). `job`
  // must not throw.
  boost::asio::awaitable<Turn> acquire_or_serve(std::function<void()> job, std::optional<Permit>& permit);
  // For a permit holder whose own work is done: runs the job of the front
  // waiter when it offered one, and resumes that waiter. False, without
  // running anything, when nobody waits or the front waiter wants a permit
  // of its own.
  bool serve_next();
  // A permit at once, or none when none is free (or closed).
  std::optional<Permit> try_acquire();

  void close();
  bool closed() const;
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  friend class Permit;
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  // `resume` completes the wait: granted (a permit), served (`job`, when
  // the waiter offered one, was run) or closed.
  struct Waiter {
    std::function<void(Turn)> resume;
    std::function<void()> job;
  };
  void enqueue(Waiter w);
  boost::asio::awaitable<Turn> wait_turn(std::function<void()> job);
  void give_back();

  mutable Mutex mu_;
  std::size_t available_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::deque<Waiter> waiters_ GUARDED_BY(mu_);
};

}  // namespace qv::async
