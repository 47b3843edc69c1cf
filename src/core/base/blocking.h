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

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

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
  namespace asio = boost::asio;
  using R = BlockingResult<F>;
  static_assert(!std::is_void_v<R>, "a blocking job returns its answer");
  boost::asio::thread_pool* pool_ptr = &pool;
  // g++ 12 bit-copies a lambda passed as a temporary to a coroutine's
  // by-value parameter and then destroys both copies (a double release of
  // whatever it captured). asio's initiate() is such a coroutine, so the
  // initiation is a named object, moved in.
  auto initiation = [pool = pool_ptr](auto handler, F job) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    auto run = [job = std::move(job), handler = std::move(handler), work = std::move(work)]() mutable {
      std::optional<R> out;
      try {
        out.emplace(job());
      } catch (...) {
        out.reset();
      }
      // Everything the job captured (a permit, say) is released here,
      // before the answer travels back.
      { [[maybe_unused]] F gone = std::move(job); }
      // The caller's executor is kept busy until the answer has been
      // handed over on it: the work guard travels with the answer and is
      // released there, never on this thread after the caller may already
      // have resumed and torn its context down.
      auto ex = asio::prefer(work.get_executor(), asio::execution::outstanding_work.untracked);
      auto resume = [handler = std::move(handler), out = std::move(out), work = std::move(work)]() mutable {
        std::move(handler)(std::move(out));
        work.reset();
      };
      asio::post(ex, std::move(resume));
    };
    post_counted(*pool, std::move(run));
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
      std::move(initiation), asio::use_awaitable, std::move(f));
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
