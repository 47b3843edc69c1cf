// A computation handed to a pool while the caller goes on with other work.
//
// Aside<T> posts `f` when it is made; take() gives its result. Whichever
// thread comes first runs `f`: a pool thread that reaches it first runs it
// and take() waits for its end; when take() comes first, it runs `f` on
// the caller's thread and the pool's job, once it starts, does nothing. So
// `f` runs exactly once and take() never waits for a job that has not
// started. The destructor, when take() was never called, either claims
// `f` (it then never runs) or waits for the running job to end, so `f` may
// use what the caller owns until the Aside goes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "core/base/blocking.h"
#include "core/base/mutex.h"

namespace qv::async {

template <class T>
class Aside {
 public:
  // On the process-wide blocking pool.
  explicit Aside(std::function<T()> f) : Aside(blocking_pool(), std::move(f)) {}
  Aside(boost::asio::thread_pool& pool, std::function<T()> f) : work_(std::make_shared<Work>(std::move(f))) {
    detail::post_counted(pool, [work = work_] { work->run(); });
  }
  ~Aside() {
    if (!settled_ && !work_->claim()) work_->wait();
  }
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;

  // Once only. A job that threw is run again here.
  T take() {
    settled_ = true;
    if (work_->claim()) return work_->f();
    if (auto v = work_->wait()) return std::move(*v);
    return work_->f();
  }

 private:
  struct Work {
    explicit Work(std::function<T()> fn) : f(std::move(fn)) {}
    const std::function<T()> f;
    std::atomic<bool> claimed{false};
    Mutex m;
    CondVar finished;
    bool done GUARDED_BY(m) = false;
    std::optional<T> value GUARDED_BY(m);  // empty when the job threw

    bool claim() { return !claimed.exchange(true); }
    void run() {
      if (!claim()) return;
      std::optional<T> v;
      try {
        v.emplace(f());
      } catch (...) {
        v.reset();
      }
      MutexLock lock(m);
      value = std::move(v);
      done = true;
      finished.notify_all();
    }
    std::optional<T> wait() {
      MutexLock lock(m);
      while (!done) finished.wait(lock);
      return std::move(value);
    }
  };
  std::shared_ptr<Work> work_;
  bool settled_ = false;  // take() ran: the job is done or will never run `f`
};

}  // namespace qv::async
