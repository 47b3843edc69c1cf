// The HTTP/1.1 server of the local API.
//
// serve_http() accepts connections on a bound listener (on the caller's
// executor) and spreads them over the io threads (io_threads.h) in turn:
// each connection, its handlers included, runs on one io thread from its
// accept to its end. Once `stop` completes it stops accepting, closes
// connections that wait idle between requests, lets requests in progress
// finish and returns when the last connection has ended.
//
// Every connection is bounded so that slow, malformed or half-open clients
// cannot keep others from being served: the header has a size limit and
// must arrive within the head time-out of its first byte, an idle
// keep-alive connection is closed after the idle time-out, a body read or
// answer write that makes no progress for the time-out is cut off (each
// io thread's sweeper closes the connections whose deadline has passed,
// looking every sixteenth of the shortest time-out), and the
// number of open connections is capped: at the cap, connections that wait
// for a request are closed to make room, and further clients wait in the
// listen backlog meanwhile. The bytes held for request bodies are bounded
// by a budget shared by all connections, and a long answer given as pieces
// (AnswerPieces) is sent one piece at a time. A request the parser refuses, or whose
// Transfer-Encoding is anything but a single "chunked", is answered 400
// {"error":"bad request"} and the connection is closed; an exception from
// a handler is answered 500 {"error":"internal error"}. Sockets are
// close-on-exec, so no child process inherits the listener.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/http/router.h"
#include "core/base/result.h"
#include "platform/error.h"

namespace qv::http {

struct ServerLimits {
  std::size_t header_limit = 64 * 1024;
  // Wait for the first byte of a request (also between keep-alive requests).
  std::chrono::milliseconds idle_timeout{60'000};
  // From the first byte of a request to the end of its head.
  std::chrono::milliseconds head_timeout{10'000};
  // The longest stretch without progress while a body is read or an
  // answer written.
  std::chrono::milliseconds io_timeout{30'000};
  std::size_t max_connections = 1024;
  // At the cap, a connection that has waited this long for its next
  // request is closed to make room for a new client.
  std::chrono::milliseconds reap_min_idle{250};
  // An unread request body up to this size is discarded so the connection
  // can be kept; a larger one closes it after the answer.
  std::size_t drain_limit = 64 * 1024;
  // What the bodies of all requests in progress may hold together; a body
  // that would pass it is refused (BodyError::busy) and its connection
  // closed. Room is taken as bytes arrive, so slow clients hold only what
  // they have sent.
  std::uint64_t body_budget_bytes = 128ull * 1024 * 1024;
};

// Binds 127.0.0.1 on `port` (0 picks a free one) without address or port
// sharing (no SO_REUSEPORT), so a second server never shares the port.
Result<boost::asio::ip::tcp::acceptor> bind_loopback(const boost::asio::any_io_executor& ex,
                                                     unsigned short port);
// The same with a given listen backlog, failing with the system's error so
// that a caller can tell a port held by another program (AddrInUse) from
// other failures.
std::expected<boost::asio::ip::tcp::acceptor, platform::SysError> bind_loopback_listener(
    const boost::asio::any_io_executor& ex, unsigned short port, int backlog);

using StopSignal = std::function<boost::asio::awaitable<void>()>;

boost::asio::awaitable<void> serve_http(boost::asio::ip::tcp::acceptor listener,
                                        std::shared_ptr<const Router> router, StopSignal stop,
                                        ServerLimits limits = {});

}  // namespace qv::http
