// A supervisor clock that moves only when the test says so. Sleepers are
// resumed on their own executor once advance() has reached their deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/lifecycle/supervisor_schedule.h"

namespace qv::test {

class ManualClock final : public service::SupervisorClock {
 public:
  time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

  boost::asio::awaitable<void> sleep_until(time_point t) override {
    namespace asio = boost::asio;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, t](auto handler) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> wake = [h] {
            auto ex = asio::get_associated_executor(*h);
            asio::post(ex, std::move(*h));
          };
          std::lock_guard lock(mu_);
          requested_.push_back(t - now_);
          if (t <= now_) {
            wake();
          } else {
            sleepers_.push_back({t, std::move(wake)});
            cv_.notify_all();
          }
        },
        asio::use_awaitable);
  }

  // Moves time forward and wakes every sleeper whose deadline is reached.
  void advance(duration d) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mu_);
      now_ += d;
      auto it = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                      [&](const Sleeper& s) { return s.deadline > now_; });
      for (auto i = it; i != sleepers_.end(); ++i) due.push_back(std::move(i->wake));
      sleepers_.erase(it, sleepers_.end());
    }
    for (auto& w : due) w();
  }

  std::size_t sleepers() const {
    std::lock_guard lock(mu_);
    return sleepers_.size();
  }
  // Blocks until `n` sleeps have been asked for in all, or the timeout
  // passes (a thread-based runtime drives the sleepers); true when reached.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requested_.size() >= n && !sleepers_.empty(); });
  }

  // The lengths of every sleep asked for so far, in order.
  std::vector<duration> requested() const {
    std::lock_guard lock(mu_);
    return requested_;
  }

 private:
  struct Sleeper {
    time_point deadline;
    std::function<void()> wake;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  time_point now_{};
  std::vector<Sleeper> sleepers_;
  std::vector<duration> requested_;
};

}  // namespace qv::test
