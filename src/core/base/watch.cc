#include "core/base/watch.h"

#include <algorithm>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace qv {

namespace asio = boost::asio;

namespace {

// One asynchronous wait. Whoever removes it from the list first (a change,
// a close or its timer) completes it; the timer lives on a strand of its
// own so that starting and cancelling it never run at the same time.
struct Waiter {
  std::uint64_t id = 0;
  WatchSignal::Completion done;
  std::optional<asio::strand<asio::any_io_executor>> strand;
  std::shared_ptr<asio::steady_timer> timer;

  void cancel_timer() const {
    if (timer) asio::post(*strand, [t = timer] { t->cancel(); });
  }
};

}  // namespace

struct WatchSignal::State {
  Mutex mu;
  CondVar cv;
  std::uint64_t version GUARDED_BY(mu) = 0;
  bool closed GUARDED_BY(mu) = false;
  std::uint64_t next_id GUARDED_BY(mu) = 0;
  std::vector<std::shared_ptr<Waiter>> waiters GUARDED_BY(mu);

  // Takes every waiter out and completes it with `status`.
  void wake_all(WatchStatus status, bool close) {
    std::vector<std::shared_ptr<Waiter>> woken;
    std::uint64_t now;
    {
      MutexLock lock(mu);
      if (close) closed = true;
      else ++version;
      now = version;
      woken.swap(waiters);
    }
    cv.notify_all();
    for (auto& w : woken) {
      w->cancel_timer();
      w->done(WatchWait{status, now});
    }
  }

  void time_out(std::uint64_t id) {
    std::shared_ptr<Waiter> w;
    std::uint64_t now;
    {
      MutexLock lock(mu);
      auto it = std::find_if(waiters.begin(), waiters.end(), [&](const auto& x) { return x->id == id; });
      if (it == waiters.end()) return;
      w = std::move(*it);
      waiters.erase(it);
      now = version;
    }
    w->done(WatchWait{WatchStatus::timed_out, now});
  }
};

WatchSignal::WatchSignal() : state_(std::make_shared<State>()) {}

WatchSignal::~WatchSignal() { close(); }

std::uint64_t WatchSignal::version() const {
  MutexLock lock(state_->mu);
  return state_->version;
}

bool WatchSignal::closed() const {
  MutexLock lock(state_->mu);
  return state_->closed;
}

void WatchSignal::bump() { state_->wake_all(WatchStatus::changed, false); }

void WatchSignal::close() { state_->wake_all(WatchStatus::closed, true); }

WatchWait WatchSignal::wait_blocking(std::uint64_t seen, std::optional<Clock::time_point> deadline) const {
  State& s = *state_;
  MutexLock lock(s.mu);
  auto ready = [&]() REQUIRES(s.mu) { return s.closed || s.version != seen; };
  if (deadline) {
    if (!s.cv.wait_until(lock, *deadline, ready)) return {WatchStatus::timed_out, s.version};
  } else {
    s.cv.wait(lock, ready);
  }
  return {s.closed ? WatchStatus::closed : WatchStatus::changed, s.version};
}

void WatchSignal::wait_async(std::uint64_t seen, std::optional<Clock::duration> timeout, asio::any_io_executor ex,
                             Completion done) {
  auto w = std::make_shared<Waiter>();
  std::optional<WatchWait> at_once;
  {
    MutexLock lock(state_->mu);
    if (state_->closed || state_->version != seen) {
      at_once = WatchWait{state_->closed ? WatchStatus::closed : WatchStatus::changed, state_->version};
    } else {
      w->id = state_->next_id++;
      w->done = std::move(done);
      if (timeout) {
        w->strand.emplace(asio::make_strand(ex));
        w->timer = std::make_shared<asio::steady_timer>(*w->strand);
      }
      state_->waiters.push_back(w);
    }
  }
  if (at_once) {
    done(*at_once);
    return;
  }
  if (!w->timer) return;
  // A change may already have taken the waiter: its cancel is queued on
  // the strand behind this start and ends the timer at once.
  asio::dispatch(*w->strand, [weak = std::weak_ptr<State>(state_), timer = w->timer, id = w->id,
                              wait_for = *timeout] {
    timer->expires_after(wait_for);
    timer->async_wait([weak, id](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto s = weak.lock()) s->time_out(id);
    });
  });
}

}  // namespace qv
