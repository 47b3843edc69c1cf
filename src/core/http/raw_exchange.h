// A raw HTTP/1.1 exchange with a local listener and the helpers that read
// its answer, bounded in size and time: a listener of another program on
// the port can neither stall the caller nor make it buffer without bound.
// The service's health probe and the tunnel's readiness probe use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // boost/asio/awaitable.hpp uses std::exchange

#include <boost/asio/awaitable.hpp>

#include "core/base/result.h"
#include "platform/error.h"

namespace qv {

struct RawHttpLimits {
  std::chrono::milliseconds deadline;  // connect, write and read together
  std::size_t chunk = 2048;            // most bytes asked for per read
  std::size_t cap = 16384;             // reading stops at this many bytes
};

struct RawHttpOutcome {
  enum class Stage : std::uint8_t { Connect, Write, Read };
  std::string bytes;  // everything received
  Stage stage = Stage::Connect;
  std::optional<platform::SysError> error;  // the I/O failure at `stage`
  bool timed_out = false;
};

std::string_view stage_name(RawHttpOutcome::Stage s);  // "connect", "write", "read"

// Connects to 127.0.0.1:port, writes `request` and reads until the answer
// is complete (Content-Length reached, or a chunked body decoded), the
// peer closes, `cap` bytes arrived, an error occurs or the deadline
// passes. Blocking: runs on a private event loop of the calling thread,
// so the deadline and the socket never race across threads. Never throws.
RawHttpOutcome raw_http_exchange_blocking(std::uint16_t port, std::string request,
                                          RawHttpLimits limits);

// The value of the first Content-Length header (after the status line)
// that is an unsigned decimal number ("+" allowed, 64 bits at most).
std::optional<std::uint64_t> find_content_length(std::string_view header);
// A Transfer-Encoding header whose value names "chunked".
bool is_chunked_transfer(std::string_view header);
// The de-chunked body, or none when `body` is not a complete chunked body
// (the final CRLF and trailers after the last chunk are not required).
std::optional<std::string> decode_chunked_body(std::string_view body);
// The first line, printable ASCII only (others dropped), at most 64
// characters; "<empty>" when nothing is left.
std::string status_line_excerpt(std::string_view bytes);

// "ConnectionRefused (os=111)": the error's kind, with the system's code
// when the failure came from the system.
std::string io_error_text(const platform::SysError& e);

}  // namespace qv
