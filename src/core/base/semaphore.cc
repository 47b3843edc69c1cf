#include "core/base/semaphore.h"

#include "core/base/wait_for_call.h"

namespace qv::async {

namespace asio = boost::asio;

Permit& Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    release();
    sem_ = std::move(o.sem_);
  }
  return *this;
}

void Permit::release() {
  if (auto s = std::move(sem_)) s->give_back();
}

void AsyncSemaphore::enqueue(Waiter w) {
  bool granted = false, refused = false;
  {
    MutexLock lock(mu_);
    if (closed_) {
      refused = true;
    } else if (available_ > 0 && waiters_.empty()) {
      --available_;
      granted = true;
    } else {
      waiters_.push_back(std::move(w));
    }
  }
  if (granted || refused) w.resume(granted ? Turn::granted : Turn::closed);
}

void AsyncSemaphore::give_back() {
  Waiter next;
  {
    MutexLock lock(mu_);
    if (!waiters_.empty()) {
      next = std::move(waiters_.front());
      waiters_.pop_front();
    } else {
      ++available_;
    }
  }
  // The permit passes straight to the next waiter.
  if (next.resume) next.resume(Turn::granted);
}

bool AsyncSemaphore::serve_next() {
  Waiter next;
  {
    MutexLock lock(mu_);
    if (waiters_.empty() || !waiters_.front().job) return false;
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next.job();
  next.resume(Turn::served);
  return true;
}

asio::awaitable<AsyncSemaphore::Turn> AsyncSemaphore::wait_turn(std::function<void()> job) {
  auto self = shared_from_this();
  auto start = [self, job = std::move(job)](Resume<Turn> resume) mutable {
    self->enqueue(Waiter{std::move(resume), std::move(job)});
  };
  co_return co_await wait_for_call<Turn>(std::move(start));
}

asio::awaitable<std::optional<Permit>> AsyncSemaphore::acquire() {
  // A free permit is taken at once, without a trip through the executor.
  if (auto p = try_acquire()) co_return std::move(p);
  if (co_await wait_turn({}) != Turn::granted) co_return std::nullopt;
  co_return Permit(shared_from_this());
}

asio::awaitable<AsyncSemaphore::Turn> AsyncSemaphore::acquire_or_serve(std::function<void()> job,
                                                                       std::optional<Permit>& permit) {
  if ((permit = try_acquire())) co_return Turn::granted;
  Turn turn = co_await wait_turn(std::move(job));
  if (turn == Turn::granted) permit = Permit(shared_from_this());
  co_return turn;
}

std::optional<Permit> AsyncSemaphore::try_acquire() {
  MutexLock lock(mu_);
  if (closed_ || available_ == 0 || !waiters_.empty()) return std::nullopt;
  --available_;
  return Permit(shared_from_this());
}

void AsyncSemaphore::close() {
  std::deque<Waiter> failed;
  {
    MutexLock lock(mu_);
    closed_ = true;
    failed.swap(waiters_);
  }
  for (auto& w : failed) w.resume(Turn::closed);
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
