#include "core/api/endpoint_support.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <stdexcept>

#include "core/api/api_state.h"
#include "support/api_fixture.h"
#include "support/async_runtime.h"

namespace qv::api {
namespace {

// A short file body's finishing step runs once its permit is given back,
// on the short path (agent surface, local roots) and on the blocking pool
// (legacy surface) alike; what the step holds (the open file, here a
// stand-in) is dropped whether it ran, threw, or the body failed first.
TEST(ShortFileBody, FinishingStepRunsAfterThePermitAndDropsWhatItHolds) {
  struct Case {
    const char* name;
    http::ApiSurface surface;
    bool body_throws;
    bool step_throws;
  };
  const Case cases[] = {
      {"short path", http::ApiSurface::agent, false, false},
      {"short path, step throws", http::ApiSurface::agent, false, true},
      {"short path, body throws", http::ApiSurface::agent, true, false},
      {"blocking pool", http::ApiSurface::legacy, false, false},
      {"blocking pool, step throws", http::ApiSurface::legacy, false, true},
      {"blocking pool, body throws", http::ApiSurface::legacy, true, false},
  };
  test::ApiFixture api;
  test::AsyncRuntime rt(2);
  auto& sem = *api.state->file_operation_semaphore;
  const std::size_t permits = sem.available();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::size_t> free_in_body{0}, free_in_step{0};
    std::atomic<bool> step_ran{false};
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    ShortFileBody body = [&, held](ApiState&, http::ApiSurface, const http::RequestHead&) -> ShortFileAnswer {
      free_in_body = sem.available();
      if (c.body_throws) throw std::runtime_error("body failed");
      return ShortFileAnswer([&, held]() -> http::Response {
        free_in_step = sem.available();
        step_ran = true;
        if (c.step_throws) throw std::runtime_error("step failed");
        return http::Response{beast_http::status::accepted, 11};
      });
    };
    held.reset();
    http::Request req;
    req.head.method = beast_http::verb::get;
    auto done = boost::asio::co_spawn(
        rt.executor(), run_short_file_body(api.state, c.surface, req, api.state->file_operation_semaphore, std::move(body)),
        boost::asio::use_future);
    if (c.body_throws || c.step_throws) {
      // The blocking pool reports a throwing body as no answer at all.
      if (c.body_throws && c.surface == http::ApiSurface::legacy) {
        EXPECT_EQ(done.get().result_int(), 500u);
      } else {
        EXPECT_ANY_THROW(done.get());
      }
    } else {
      EXPECT_EQ(done.get().result(), beast_http::status::accepted);
    }
    EXPECT_EQ(free_in_body.load(), permits - 1) << "the body runs under a permit";
    EXPECT_EQ(step_ran.load(), !c.body_throws);
    if (step_ran) {
      EXPECT_EQ(free_in_step.load(), permits) << "the step runs after the permit is back";
    }
    EXPECT_TRUE(watch.expired()) << "what the step held is dropped";
    EXPECT_EQ(sem.available(), permits);
  }
}

}  // namespace
}  // namespace qv::api
