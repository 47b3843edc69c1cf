// The running API server as the service sees it: one coroutine spawned on
// the asynchronous runtime, the channel that asks it to stop gracefully,
// and its outcome once it has ended.
//
// Boost 1.74's coroutines cannot be cancelled from outside, so a server
// that does not end within the grace period is left to finish on its own:
// the server closes its listener as soon as it is asked to stop, so the
// port is free again, and the requests still in flight end by their own
// I/O time-outs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/base/result.h"
#include "core/base/watch.h"

namespace qv::service {

// How a server task ended.
struct ServerOutcome {
  enum Kind { clean, io_error, panicked, cancelled };
  Kind kind = clean;
  std::string error;  // io_error: the server's error text
};

// The channel that asks the server to stop: setting it to true (or
// closing it) stops the server.
using ServerShutdown = Watch<bool>;

// "unexpected clean exit", "io error {}", "task panicked", "task cancelled".
std::string server_exit_reason(const ServerOutcome& outcome);

class ServerTask : public std::enable_shared_from_this<ServerTask> {
 public:
  // Runs `body` on `ex` at once. Its result (an error text is an I/O
  // failure) or a thrown exception becomes the outcome.
  static std::shared_ptr<ServerTask> spawn(boost::asio::any_io_executor ex, boost::asio::awaitable<Status> body);

  bool finished() const;
  // The outcome once finished.
  std::optional<ServerOutcome> outcome() const;
  // Completes when the task has ended or `timeout` has passed; true when
  // it has ended.
  boost::asio::awaitable<bool> wait(std::chrono::milliseconds timeout) const;

 private:
  ServerTask() = default;
  void finish(ServerOutcome outcome);

  // The value is the outcome once set; its channel wakes waiters.
  Watch<std::optional<ServerOutcome>> done_;
};

}  // namespace qv::service
