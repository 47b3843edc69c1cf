// The blocking pool: the threads on which file and system work runs, so
// that the asynchronous workers never block.
//
// run_blocking() hands a function to the pool and resumes the calling
// coroutine on its own executor with the function's result. A function
// that throws ends "without an answer": the result is then empty, which
// callers report as their own failure (no exception reaches them).
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qv::async {

// The process-wide blocking pool, created on first use. Its size is fixed
// (the API's permit pools bound how many of its threads requests take).
boost::asio::thread_pool& blocking_pool();

template <class F>
using BlockingResult = std::invoke_result_t<std::decay_t<F>&>;

// Runs `f` on `pool`; empty when `f` threw.
template <class F>
boost::asio::awaitable<std::optional<BlockingResult<F>>> run_blocking(boost::asio::thread_pool& pool, F f) {
  namespace asio = boost::asio;
  using R = BlockingResult<F>;
  static_assert(!std::is_void_v<R>, "a blocking job returns its answer");
  auto pool_ex = pool.get_executor();
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
      [pool_ex](auto handler, F job) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool_ex, [job = std::move(job), handler = std::move(handler), work = std::move(work)]() mutable {
          std::optional<R> out;
          try {
            out.emplace(job());
          } catch (...) {
            out.reset();
          }
          // Everything the job captured (a permit, say) is released here,
          // before the answer travels back.
          [](F) {}(std::move(job));
          auto ex = work.get_executor();
          asio::post(ex, [handler = std::move(handler), out = std::move(out)]() mutable {
            std::move(handler)(std::move(out));
          });
          work.reset();
        });
      },
      asio::use_awaitable, std::move(f));
}

template <class F>
boost::asio::awaitable<std::optional<BlockingResult<F>>> run_blocking(F f) {
  return run_blocking(blocking_pool(), std::move(f));
}

}  // namespace qv::async
