// The blocking pool: the threads on which file and system work runs, so
// that the asynchronous workers never block.
//
// run_blocking() hands a function to the pool and resumes the calling
// coroutine on its own executor with the function's result. A function
// that throws ends "without an answer": the result is then empty, which
// callers report as their own failure (no exception reaches them).
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/base/wait_for_call.h"

namespace qv::async {

// The process-wide blocking pool, created on first use with a few
// threads. It grows by one thread whenever a job is handed over while every
// thread has one, up to kBlockingPoolMaxThreads (the API's permit pools
// bound how many of them requests take); threads are never taken away.
// Jobs go in through run_blocking() or post_blocking(), which count them:
// a job posted to the pool's executor directly does not make it grow, so
// only short work (a strand's timer pass) may go that way.
boost::asio::thread_pool& blocking_pool();
inline constexpr std::size_t kBlockingPoolStartThreads = 4;
// max(32, 2 * hardware threads): the size the pool used to start with.
std::size_t blocking_pool_max_threads();
// Threads the pool has now.
std::size_t blocking_pool_threads();

template <class F>
using BlockingResult = std::invoke_result_t<std::decay_t<F>&>;

namespace detail {

// A job was handed to the blocking pool / has ended there.
void blocking_job_posted();
void blocking_job_done();

// Posts `job` to `pool`, counted when it is the blocking pool.
template <class F>
void post_counted(boost::asio::thread_pool& pool, F job) {
  if (&pool != &blocking_pool()) {
    boost::asio::post(pool, std::move(job));
    return;
  }
  blocking_job_posted();
  auto counted = [job = std::move(job)]() mutable {
    struct Done {
      ~Done() { blocking_job_done(); }
    } done;
    job();
  };
  boost::asio::post(pool, std::move(counted));
}

template <class F>
boost::asio::awaitable<std::optional<BlockingResult<F>>> run_blocking_on(boost::asio::thread_pool& pool, F f) {
  using R = BlockingResult<F>;
  static_assert(!std::is_void_v<R>, "a blocking job returns its answer");
  // Named and moved in, not passed as a temporary: the g++ 12 rule in
  // docs/architecture.md. The answer resumes the caller on its own executor.
  auto start = [pool = &pool, job = std::move(f)](Resume<std::optional<R>> resume) mutable {
    post_counted(*pool, [job = std::move(job), resume = std::move(resume)]() mutable {
      std::optional<R> out;
      try {
        out.emplace(job());
      } catch (...) {
        out.reset();
      }
      // Everything the job captured (a permit, say) is released here,
      // before the answer travels back.
      { [[maybe_unused]] F gone = std::move(job); }
      resume(std::move(out));
    });
  };
  co_return co_await wait_for_call<std::optional<R>>(std::move(start));
}

}  // namespace detail

// Runs `f` on `pool`; empty when `f` threw. Not a coroutine itself, so a
// lambda may be passed as a temporary.
template <class F>
boost::asio::awaitable<std::optional<BlockingResult<F>>> run_blocking(boost::asio::thread_pool& pool, F f) {
  return detail::run_blocking_on(pool, std::move(f));
}

// The same on the process-wide blocking pool.
template <class F>
boost::asio::awaitable<std::optional<BlockingResult<F>>> run_blocking(F f) {
  return detail::run_blocking_on(blocking_pool(), std::move(f));
}

// Hands `job` to the process-wide blocking pool without waiting for it.
template <class F>
void post_blocking(F job) {
  detail::post_counted(blocking_pool(), std::move(job));
}

}  // namespace qv::async
