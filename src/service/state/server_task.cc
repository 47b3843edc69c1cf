#include "service/state/server_task.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/system/system_error.hpp>

namespace qv::service {

namespace asio = boost::asio;

std::string server_exit_reason(const ServerOutcome& outcome) {
  switch (outcome.kind) {
    case ServerOutcome::clean: return "unexpected clean exit";
    case ServerOutcome::io_error: return "io error " + outcome.error;
    case ServerOutcome::panicked: return "task panicked";
    case ServerOutcome::cancelled: return "task cancelled";
  }
  return "task panicked";
}

std::shared_ptr<ServerTask> ServerTask::spawn(asio::any_io_executor ex, asio::awaitable<Status> body) {
  std::shared_ptr<ServerTask> task(new ServerTask());
  asio::co_spawn(ex, std::move(body), [task](std::exception_ptr e, Status result) {
    ServerOutcome out;
    if (e) {
      out.kind = ServerOutcome::panicked;
      try {
        std::rethrow_exception(e);
      } catch (const boost::system::system_error& se) {
        if (se.code() == asio::error::operation_aborted) out.kind = ServerOutcome::cancelled;
      } catch (...) {
      }
    } else if (!result) {
      out.kind = ServerOutcome::io_error;
      out.error = std::move(result.error());
    }
    task->finish(std::move(out));
  });
  return task;
}

void ServerTask::finish(ServerOutcome outcome) { done_.set(std::move(outcome)); }

bool ServerTask::finished() const { return done_.get().has_value(); }

std::optional<ServerOutcome> ServerTask::outcome() const { return done_.get(); }

asio::awaitable<bool> ServerTask::wait(std::chrono::milliseconds timeout) const {
  const auto deadline = Watch<int>::Clock::now() + timeout;
  for (;;) {
    auto [value, seen] = done_.snapshot();
    if (value) co_return true;
    const auto now = Watch<int>::Clock::now();
    if (now >= deadline) co_return false;
    WatchWait r = co_await done_.async_wait(seen, deadline - now);
    if (r.status == WatchStatus::timed_out) co_return done_.get().has_value();
  }
}

}  // namespace qv::service
