// An HTTP/1.1 request to a local listener and its answer, read by Beast's
// parser, bounded in size and time: a listener of another program on the
// port can neither stall the caller nor make it buffer without bound.
// The service's health probe and the tunnel's readiness probe use it.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace qv::http {

struct LocalHttpLimits {
  std::chrono::milliseconds deadline;  // connect, write and read together
  std::size_t cap = 16384;             // reading stops at this many bytes
};

// What Beast's parser made of the bytes of an answer.
struct ParsedAnswer {
  bool header_done = false;  // the status line and the fields are complete
  bool complete = false;     // the body too: by its length, its last chunk or the peer's close
  bool malformed = false;    // the bytes are not an HTTP/1.x answer (framing included)
  unsigned status = 0;       // once header_done
  unsigned version = 0;      // 10 or 11
  bool chunked = false;
  std::optional<std::uint64_t> content_length;
  std::size_t head_bytes = 0;  // bytes of the status line and fields
  std::string body;            // the body received so far, de-chunked
};

struct LocalHttpOutcome {
  enum class Stage : std::uint8_t { connect, write, read };
  std::string bytes;  // everything received (at most the cap)
  Stage stage = Stage::connect;
  std::optional<platform::SysError> error;  // the I/O failure at `stage`
  bool timed_out = false;
  ParsedAnswer answer;  // `bytes` as parsed
};

std::string_view stage_name(LocalHttpOutcome::Stage s);  // "connect", "write", "read"

using LocalRequest = boost::beast::http::request<boost::beast::http::empty_body>;

// GET-style request `target` with the fields in the order given, HTTP/1.1.
LocalRequest local_get_request(std::string_view target,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// Connects to 127.0.0.1:port, writes `request` and reads until the answer
// is complete or cannot be parsed, the peer closes, `cap` bytes arrived,
// an error occurs or the deadline passes. Blocking: runs on a private
// event loop of the calling thread, so the deadline and the socket never
// race across threads. Never throws.
LocalHttpOutcome local_http_exchange_blocking(std::uint16_t port, const LocalRequest& request,
                                              LocalHttpLimits limits);

// `bytes` as a whole answer followed by the peer's close.
ParsedAnswer parse_http_answer(std::string_view bytes);

// The first line, printable ASCII only (others dropped), at most 64
// characters; "<empty>" when nothing is left.
std::string status_line_excerpt(std::string_view bytes);

// "ConnectionRefused (os=111)": the error's kind, with the system's code
// when the failure came from the system.
std::string io_error_text(const platform::SysError& e);

}  // namespace qv::http
