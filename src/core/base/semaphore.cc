/*
 * Hands permits to queued coroutines, or runs a waiter's offered work under a permit on a thread
 * already running. State changes under mu_; what must follow is collected in Wakes and carried out
 * by wake once the lock is let go, so resumes and jobs run without it. Freeing a permit, or
 * removing the front waiter while others remain, must be followed by settle, or a waiter may sleep
 * beside a free permit.
 */
#include "core/base/semaphore.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

namespace qv::async {

namespace asio = boost::asio;

Permit& Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    sem_ = std::move(o.sem_);
  }
  return *this;
}

// sem_ is emptied before the call, so a second release, or the destructor after it, does nothing;
// the local pointer keeps the semaphore alive meanwhile.
void Permit::release() {
  if (auto s = std::move(sem_)) s->give_back(nullptr);
}

void Permit::release(const asio::any_io_executor& here) {
  if (auto s = std::move(sem_)) s->give_back(&here);
}

// What a change leaves to do once the lock is let go.
struct AsyncSemaphore::Wakes {
  std::vector<WaiterRef> granted;
  WaiterRef told;
};

// With two free permits and a queue of A (wants a permit), B (offers work) and C (wants a permit),
// A is granted and B told; C then waits behind B although one permit is free.
AsyncSemaphore::Wakes AsyncSemaphore::settle() {
  Wakes out;
  while (available_ > 0 && !waiters_.empty()) {
    WaiterRef& front = waiters_.front();
    if (front->job) {
      // Left free for the front waiter's work: whoever gets there first.
      if (!front->told) {
        front->told = true;
        out.told = front;
      }
      break;
    }
    --available_;
    out.granted.push_back(std::move(front));
    waiters_.pop_front();
  }
  return out;
}

void AsyncSemaphore::wake(Wakes w, Here here) {
  for (auto& g : w.granted) g->resume(Turn::granted);
  if (w.told) {
    auto self = shared_from_this();
    auto ex = here ? *here : w.told->executor;
    asio::post(ex, [self, ex, told = std::move(w.told)] { self->take_left_permit(told, ex); });
  }
}

AsyncSemaphore::WaiterRef AsyncSemaphore::pop_servable(bool take_free) {
  if (waiters_.empty() || !waiters_.front()->job) return {};
  if (take_free) {
    if (available_ == 0) return {};
    --available_;
  }
  WaiterRef front = std::move(waiters_.front());
  waiters_.pop_front();
  return front;
}

void AsyncSemaphore::Served::resume() {
  auto done = std::move(waiters_);
  waiters_.clear();
  for (auto& w : done) w->resume(Turn::served);
}

void AsyncSemaphore::serve_under_free_permit(WaiterRef first, Wakes wakes, std::size_t serve_up_to,
                                             const asio::any_io_executor& here) {
  // Adopts the permit that pop_servable already subtracted from available_, so nothing is
  // subtracted here.
  Permit held(shared_from_this());
  // This thread is busy until the permit is given back: a permit left now
  // is told to the waiter's own thread.
  wake(std::move(wakes), nullptr);
  Served served;
  first->job();
  served.waiters_.push_back(std::move(first));
  // The first waiter counts toward the limit: with serve_up_to 4, at most three more jobs run.
  for (std::size_t i = 1; i < serve_up_to && serve_next(served); ++i) {
  }
  held.release(here);
  served.resume();
}

void AsyncSemaphore::enqueue(WaiterRef w) {
  bool granted = false, refused = false;
  WaiterRef first;
  Wakes wakes;
  {
    // The closed check and the queueing share one lock, so close cannot slip between them and
    // leave this waiter without a resume.
    MutexLock lock(mu_);
    if (closed_) {
      refused = true;
    } else if (available_ > 0 && waiters_.empty()) {
      --available_;
      granted = true;
    } else {
      waiters_.push_back(w);
      // This thread is running, the told waiter's may not be: it takes the
      // permit left for the front waiter and does the front waiters' work.
      if (w->serve_up_to > 0 && (first = pop_servable(true))) wakes = settle();
    }
  }
  if (granted || refused) {
    w->resume(granted ? Turn::granted : Turn::closed);
    return;
  }
  if (first) serve_under_free_permit(std::move(first), std::move(wakes), w->serve_up_to, w->executor);
}

void AsyncSemaphore::take_left_permit(const WaiterRef& w, const asio::any_io_executor& here) {
  WaiterRef first;
  Wakes wakes;
  {
    MutexLock lock(mu_);
    if (!waiters_.empty() && waiters_.front() == w) first = pop_servable(true);
    // Clearing the mark lets a later settle tell this waiter again, as when another thread took
    // the permit before this call ran. With the mark left set, a permit freed later could lie
    // idle.
    if (!first) w->told = false;
    wakes = settle();
  }
  if (first) serve_under_free_permit(std::move(first), std::move(wakes), w->serve_up_to, here);
  else wake(std::move(wakes), &here);
}

void AsyncSemaphore::give_back(Here here) {
  Wakes wakes;
  {
    MutexLock lock(mu_);
    ++available_;
    wakes = settle();
  }
  wake(std::move(wakes), here);
}

bool AsyncSemaphore::serve_next(Served& served) {
  WaiterRef next;
  Wakes wakes;
  {
    MutexLock lock(mu_);
    next = pop_servable(false);
    if (!next) return false;
    // Dequeuing may bring a waiter that wants its own permit to the front, and a permit left free
    // for the old front can then go to it.
    wakes = settle();
  }
  wake(std::move(wakes), nullptr);
  next->job();
  served.waiters_.push_back(std::move(next));
  return true;
}

bool AsyncSemaphore::serve_next() {
  Served served;
  return serve_next(served);
}

asio::awaitable<AsyncSemaphore::Turn> AsyncSemaphore::wait_turn(std::function<void()> job, std::size_t serve_up_to) {
  auto self = shared_from_this();
  auto w = std::make_shared<Waiter>();
  w->job = std::move(job);
  w->serve_up_to = serve_up_to;
  w->executor = co_await asio::this_coro::executor;
  auto start = [self, w](Resume<Turn> resume) mutable {
    w->resume = std::move(resume);
    self->enqueue(std::move(w));
  };
  co_return co_await wait_for_call<Turn>(std::move(start));
}

asio::awaitable<std::optional<Permit>> AsyncSemaphore::acquire() {
  // A free permit is taken at once, without a trip through the executor.
  if (auto p = try_acquire()) co_return std::move(p);
  if (co_await wait_turn({}, 0) != Turn::granted) co_return std::nullopt;
  // The count was already lowered when the turn was granted, so the permit is only wrapped here.
  co_return Permit(shared_from_this());
}

asio::awaitable<AsyncSemaphore::Turn> AsyncSemaphore::acquire_or_serve(std::function<void()> job,
                                                                       std::optional<Permit>& permit,
                                                                       std::size_t serve_up_to) {
  if ((permit = try_acquire())) co_return Turn::granted;
  Turn turn = co_await wait_turn(std::move(job), serve_up_to);
  if (turn == Turn::granted) permit = Permit(shared_from_this());
  co_return turn;
}

std::optional<Permit> AsyncSemaphore::try_acquire() {
  MutexLock lock(mu_);
  // A free permit is refused while anyone queues, or a newcomer would overtake the front waiter it
  // was left for.
  if (closed_ || available_ == 0 || !waiters_.empty()) return std::nullopt;
  --available_;
  return Permit(shared_from_this());
}

void AsyncSemaphore::close() {
  std::deque<WaiterRef> failed;
  {
    MutexLock lock(mu_);
    closed_ = true;
    // The queue is emptied under the lock and resumed after it, so a permit returned after closing
    // finds no waiter and only raises the count.
    failed.swap(waiters_);
  }
  for (auto& w : failed) w->resume(Turn::closed);
}

bool AsyncSemaphore::closed() const {
  MutexLock lock(mu_);
  return closed_;
}

std::size_t AsyncSemaphore::available() const {
  MutexLock lock(mu_);
  return available_;
}

std::size_t AsyncSemaphore::waiting() const {
  MutexLock lock(mu_);
  return waiters_.size();
}

}  // namespace qv::async
