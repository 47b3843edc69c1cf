// A counting semaphore for Asio coroutines.
//
// Waiters are served strictly in the order in which they asked. A permit is
// an owned value: destroying it (on any thread, for example at the end of a
// job on the blocking pool) gives it back and wakes the next waiter on that
// waiter's own executor. Closing the semaphore fails every waiter and every
// later acquire; permits already handed out stay valid until dropped.
//
// A waiter may also offer its work (acquire_or_serve). The work is then
// run wherever a permit is and a thread is running, instead of the permit
// being handed to the waiter's thread, which may first have to be woken;
// the waiter resumes with the work done (`served`). Only the front
// waiter's work is ever run, so the order stays arrival order and at most
// `permits` jobs run at once:
// - a holder whose own work is done runs the front waiter's work on its
//   own thread under its permit (serve_next), and resumes that waiter
//   once it has given the permit back;
// - a permit given back while the front waiter offers work stays free for
//   it, and one thread is told: the one giving it back when that is a
//   running io thread (Permit::release(here), and the serving threads
//   below), else the waiter's. The first to get there of the told thread
//   and a thread arriving to wait with offered work of its own (queued
//   first, so its place is kept) takes the permit and runs the front
//   waiters' work under it, as many as its waiter allows.
// A front waiter that wants a permit of its own is handed the permit.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/base/mutex.h"
#include "core/base/wait_for_call.h"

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
  // As release, from a thread running `here`'s context: a permit then left
  // free for a front waiter that offers work is told on `here` (this
  // running thread: a post without a wake-up) instead of on the waiter's
  // executor, whose thread may be asleep and the permit idle until it
  // wakes. Whoever gets there first still takes it.
  void release(const boost::asio::any_io_executor& here);

 private:
  friend class AsyncSemaphore;
  explicit Permit(std::shared_ptr<AsyncSemaphore> s) : sem_(std::move(s)) {}
  std::shared_ptr<AsyncSemaphore> sem_;
};

// Always held by shared_ptr (permits keep it alive).
class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
  struct Waiter;

 public:
  static std::shared_ptr<AsyncSemaphore> create(std::size_t permits) {
    return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
  }

  // Waits without holding a thread. None when the semaphore is closed.
  boost::asio::awaitable<std::optional<Permit>> acquire();

  enum class Turn { granted, served, closed };
  // As acquire (`granted`: the permit is in `permit`), except that the
  // waiter's `job` may be run for it while it is at the front (`served`:
  // `job` ran, on some thread, under a permit that thread took; `permit`
  // stays empty). Whenever this waiter's thread takes a permit left free
  // (before it waits, or when told), it runs the work of up to `serve`
  // front waiters under it, its own when its turn comes. `job` must not
  // throw.
  boost::asio::awaitable<Turn> acquire_or_serve(std::function<void()> job, std::optional<Permit>& permit,
                                                std::size_t serve);
  // The waiters whose work a permit holder ran. Each resume is a post to
  // the waiter's own thread that may have to wake it (a system call, and
  // on a busy machine the woken thread may take the waker's core): done
  // by resume(), or when this is dropped, after the holder has given its
  // permit back, so that none of it is spent holding the permit.
  class Served {
   public:
    Served() = default;
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;
    ~Served() { resume(); }
    // Resumes the waiters served so far (`served`), in the order served.
    void resume();

   private:
    friend class AsyncSemaphore;
    std::vector<std::shared_ptr<Waiter>> waiters_;
  };
  // For a permit holder whose own work is done: runs the job of the front
  // waiter when it offered one; the waiter is resumed through `served`.
  // False, without running anything, when nobody waits or the front
  // waiter wants a permit of its own.
  bool serve_next(Served& served);
  // As above, resuming the waiter at once.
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
    Resume<Turn> resume;
    std::function<void()> job;
    boost::asio::any_io_executor executor;
    std::size_t serve_up_to = 0;
    bool told = false;  // a free permit was left for it (under mu_)
  };
  using WaiterRef = std::shared_ptr<Waiter>;
  struct Wakes;
  using Here = const boost::asio::any_io_executor*;
  // Queues `w`, or completes it at once; a queued waiter with `serve_up_to`
  // > 0 then takes a permit left free for the front waiter, if there is
  // one, and serves up to that many front waiters under it.
  void enqueue(WaiterRef w);
  boost::asio::awaitable<Turn> wait_turn(std::function<void()> job, std::size_t serve_up_to);
  // `here`: see Permit::release(here); null when not known.
  void give_back(Here here);
  // After any change: free permits go to the front waiters that want one
  // of their own; one left for a front waiter that offers work is told
  // (once) on `here`, or on the waiter's executor without one.
  Wakes settle() REQUIRES(mu_);
  void wake(Wakes w, Here here);
  // On the told executor `here`: the permit left for the front waiter `w`,
  // when nobody took it (and its work) first.
  void take_left_permit(const WaiterRef& w, const boost::asio::any_io_executor& here);
  // The front waiter, dequeued, when it offers work; with `take_free`,
  // only when a free permit is left, which is then taken.
  WaiterRef pop_servable(bool take_free) REQUIRES(mu_);
  // On `here`'s running thread, under a free permit just taken: `first`'s
  // work, then that of up to `serve_up_to` - 1 more front waiters; then
  // the permit is given back from `here`, and the served waiters resumed.
  void serve_under_free_permit(WaiterRef first, Wakes wakes, std::size_t serve_up_to,
                               const boost::asio::any_io_executor& here);

  mutable Mutex mu_;
  std::size_t available_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::deque<WaiterRef> waiters_ GUARDED_BY(mu_);
};

}  // namespace qv::async
