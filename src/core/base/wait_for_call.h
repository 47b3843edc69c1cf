// Waiting in a coroutine for a callback that another thread calls.
//
// wait_for_call<Args...>(start) suspends the calling coroutine and hands
// `start` a callback; calling it once, from any thread, resumes the
// coroutine on its own executor with the callback's arguments (none: the
// wait yields void; one: that value). The resumption is always a post, so
// the caller of the callback never runs the coroutine inline, whatever
// locks it holds. Until then the coroutine's executor keeps outstanding
// work: its context does not run out of work while a callback is pending,
// and the work is released on that executor, after the resumption, never
// on the calling thread once the coroutine may have torn its context down.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qv::async {

template <typename... Args>
using Resume = std::function<void(Args...)>;

// Not a coroutine itself; inside a coroutine, name `start` and move it in
// (the g++ 12 rule in docs/architecture.md).
template <typename... Args, typename Start>
auto wait_for_call(Start start) {
  namespace asio = boost::asio;
  auto initiation = [start = std::move(start)](auto handler) mutable {
    using Handler = decltype(handler);
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    // Shared so that the callback stays copyable for std::function.
    auto h = std::make_shared<Handler>(std::move(handler));
    Resume<Args...> resume = [h, work = std::move(work)](Args... args) mutable {
      auto target = asio::prefer(work.get_executor(), asio::execution::outstanding_work.untracked);
      asio::post(target, [h, work = std::move(work), ... args = std::move(args)]() mutable {
        std::move (*h)(std::move(args)...);
        work.reset();
      });
    };
    start(std::move(resume));
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(Args...)>(std::move(initiation),
                                                                           asio::use_awaitable);
}

}  // namespace qv::async
