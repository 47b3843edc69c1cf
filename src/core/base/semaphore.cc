#include "core/base/semaphore.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>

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
  if (granted || refused) w(granted);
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
  if (next) next(true);
}

asio::awaitable<std::optional<Permit>> AsyncSemaphore::acquire() {
  auto self = shared_from_this();
  // Named, not passed as a temporary: see run_blocking() on GCC 12.
  auto initiation = [self](auto handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    // The waiter runs on whatever thread releases a permit; the coroutine
    // resumes on its own executor.
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    self->enqueue([h, work = std::move(work)](bool ok) mutable {
      auto target = work.get_executor();
      asio::post(target, [h, ok]() mutable { (*h)(ok); });
      work.reset();
    });
  };
  bool granted = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(std::move(initiation),
                                                                                       asio::use_awaitable);
  if (!granted) co_return std::nullopt;
  co_return Permit(self);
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
  for (auto& w : failed) w(false);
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
