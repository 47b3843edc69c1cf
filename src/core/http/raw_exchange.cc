/*
 * Sends a ready-made request text to a loopback port and returns the raw bytes of the answer,
 * together with small parsers for heads and chunked bodies. The blocking entry runs one coroutine
 * on a private event loop: connect, write, then read until AnswerProgress finds the answer
 * complete, the peer closes, the cap is reached or the deadline closes the socket. AnswerProgress
 * decides with the same header and chunk functions that are offered to callers, so both judge the
 * bytes alike.
 */
#include "core/http/raw_exchange.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "platform/error_kind.h"
#include "platform/socket.h"

namespace qv {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Code 0 marks an error that does not come from the system category; its number would mean nothing
// as a system code, so only the text is kept.
platform::SysError sys_error_of(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category())
    return platform::SysError{ec.value(), ec.message()};
  return platform::SysError{0, ec.message()};
}

// The headers' lines after the status line, as (trimmed name, value).
template <class F>
void for_each_header(std::string_view header, F&& f) {
  // Lines are cut at "\n" alone, so a value still carries its leading space and trailing "\r";
  // callers trim it or search inside it. Names arrive in lower case. `f` returns true to stop the
  // walk, and lines without a colon, the closing blank one included, are passed over.
  auto nl = header.find('\n');
  if (nl == std::string_view::npos) return;  // no line after the status line
  header.remove_prefix(nl + 1);
  while (!header.empty()) {
    nl = header.find('\n');
    std::string_view line = header.substr(0, nl);
    header = nl == std::string_view::npos ? std::string_view() : header.substr(nl + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (f(ascii_lower(trim_white_space(line.substr(0, colon))), line.substr(colon + 1))) return;
  }
}

// Digits in `base` with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, int base) {
  if (s.starts_with('+')) s.remove_prefix(1);
  return parse_uint64(s, base);
}

// Whether reading may stop: the header end is known and the body is
// complete by its length or its chunks.
struct AnswerProgress {
  std::optional<std::size_t> header_end;  // offset just past "\r\n\r\n"
  bool chunked = false;
  // The size of the whole answer, head and body together; none while no usable length is known.
  std::optional<std::uint64_t> expected_total;

  // Expects the whole buffer at each call, because the end of the head may be split between two
  // reads. The head is examined once, when its end first shows up, and the findings are kept. A
  // head of 38 bytes with Content-Length 2 gives a total of 40.
  bool complete(const std::string& buf) {
    if (!header_end) {
      auto at = buf.find("\r\n\r\n");
      if (at == std::string::npos) return false;
      header_end = at + 4;
      std::string header = utf8_lossy(std::string_view(buf).substr(0, *header_end));
      chunked = is_chunked_transfer(header);
      if (auto len = find_content_length(header)) {
        // A length whose sum with the head would overflow is ignored. Without chunks, reading then
        // goes on until the close, the cap or the deadline.
        if (*len <= UINT64_MAX - *header_end) expected_total = *header_end + *len;
      }
    }
    if (expected_total) return buf.size() >= *expected_total;
    // Decodes from the start of the body each time; a value comes back only once the zero-size
    // chunk has arrived.
    if (chunked) return decode_chunked_body(std::string_view(buf).substr(*header_end)).has_value();
    return false;
  }
};

}  // namespace

std::string_view stage_name(RawHttpOutcome::Stage s) {
  switch (s) {
    case RawHttpOutcome::Stage::Connect: return "connect";
    case RawHttpOutcome::Stage::Write: return "write";
    case RawHttpOutcome::Stage::Read: return "read";
  }
  return "read";
}

std::string io_error_text(const platform::SysError& e) {
  std::string text(platform::io_error_kind_name(platform::io_error_kind(e)));
  if (e.code != 0) text += fmt::format(" (os={})", e.code);
  return text;
}

namespace {

// Runs only on the private single-threaded loop of raw_http_exchange_blocking:
// the deadline handler and the socket operations never run at once.
asio::awaitable<RawHttpOutcome> raw_http_exchange(std::uint16_t port, std::string request,
                                                  RawHttpLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  RawHttpOutcome out;
  tcp::socket socket(ex);
  // Opened through the platform layer, so that the probe's socket is
  // close-on-exec (not inheritable) like every other.
  if (auto native = platform::open_tcp_v4_socket()) {
    boost::system::error_code assign_ec;
    socket.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(*native), assign_ec);
    // A failed assign leaves the handle with this function, which must close it.
    if (assign_ec) platform::close_socket(*native);
  }
  asio::steady_timer timer(ex);
  timer.expires_after(limits.deadline);
  // The deadline closes the socket, which ends whatever operation is
  // pending with "operation aborted".
  bool expired = false;
  timer.async_wait([&](const boost::system::error_code& ec) {
    // Cancelling also calls this handler, perhaps when the coroutine's locals no longer exist, so
    // nothing may be touched before this return.
    if (ec) return;
    expired = true;
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  // Serves the connect and write stages. The read loop records its own result, because there the
  // peer's close is a normal end and not an error.
  auto finish = [&](const boost::system::error_code& ec) {
    if (expired) out.timed_out = true;
    else if (ec) out.error = sys_error_of(ec);
  };

  boost::system::error_code ec;
  out.stage = RawHttpOutcome::Stage::Connect;
  co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                asio::redirect_error(asio::use_awaitable, ec));
  if (ec || expired) {
    finish(ec);
    timer.cancel();
    co_return out;
  }
  out.stage = RawHttpOutcome::Stage::Write;
  co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec || expired) {
    finish(ec);
    timer.cancel();
    co_return out;
  }
  out.stage = RawHttpOutcome::Stage::Read;
  out.bytes.reserve(512);
  AnswerProgress progress;
  // One buffer reused by every read. limits.chunk must be above zero, since a read into an empty
  // buffer brings no bytes and the loop would not advance.
  std::string chunk(limits.chunk, '\0');
  while (out.bytes.size() < limits.cap) {
    // Keeps the total within the cap: with a cap of 1000 and 900 bytes received, a chunk size of
    // 300 is cut to 100.
    std::size_t want = std::min(limits.chunk, limits.cap - out.bytes.size());
    std::size_t n = co_await socket.async_read_some(asio::buffer(chunk.data(), want),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    // Tested before `ec`, because the deadline's close makes the read fail too and would be
    // recorded as an I/O error.
    if (expired) {
      out.timed_out = true;
      break;
    }
    if (ec == asio::error::eof) break;  // the peer closed
    if (ec) {
      out.error = sys_error_of(ec);
      break;
    }
    out.bytes.append(chunk.data(), n);
    if (progress.complete(out.bytes)) break;
  }
  timer.cancel();
  co_return out;
}

}  // namespace

RawHttpOutcome raw_http_exchange_blocking(std::uint16_t port, std::string request,
                                          RawHttpLimits limits) {
  asio::io_context ctx;
  RawHttpOutcome result;
  // The request is moved into the coroutine, whose frame keeps the text alive throughout the
  // write.
  asio::co_spawn(ctx, raw_http_exchange(port, std::move(request), limits),
                 [&](std::exception_ptr e, RawHttpOutcome r) {
                   if (e) result.error = platform::SysError{0, "exchange failed"};
                   else result = std::move(r);
                 });
  // Returns when the coroutine has ended and the timer's handler has run, so `result` is filled by
  // then.
  ctx.run();
  return result;
}

std::optional<std::uint64_t> find_content_length(std::string_view header) {
  std::optional<std::uint64_t> found;
  for_each_header(header, [&](const std::string& name, std::string_view value) {
    // Returning false moves on to the next line: "Content-Length: x" followed by "Content-Length:
    // 5" gives 5.
    if (name != "content-length") return false;
    found = parse_unsigned(trim_white_space(value), 10);
    return found.has_value();  // a line without a valid number is passed over
  });
  return found;
}

bool is_chunked_transfer(std::string_view header) {
  bool chunked = false;
  for_each_header(header, [&](const std::string& name, std::string_view value) {
    // Assigned anew for each line, but the first match ends the walk, so a later field cannot
    // reset it. The search is for a part of the value, so "gzip, Chunked" matches.
    chunked = name == "transfer-encoding" && ascii_lower(value).find("chunked") != std::string::npos;
    return chunked;
  });
  return chunked;
}

// Gives the joined chunk data, or none while the body is unfinished or when it is malformed; the
// two are not told apart. "4\r\nWiki\r\n0\r\n\r\n" gives "Wiki".
std::optional<std::string> decode_chunked_body(std::string_view body) {
  std::string out;
  while (body.size() >= 2) {
    auto crlf = body.find("\r\n");
    if (crlf == std::string_view::npos) return std::nullopt;
    std::string_view size_line = body.substr(0, crlf);
    if (!is_valid_utf8(size_line)) return std::nullopt;
    // Drops a chunk extension: "5;x=1" is read as size 5.
    size_line = trim_white_space(size_line.substr(0, size_line.find(';')));
    auto size = parse_unsigned(size_line, 16);
    if (!size) return std::nullopt;
    // The zero-size chunk ends the body at once; trailer fields after it are neither awaited nor
    // checked.
    if (*size == 0) return out;
    body.remove_prefix(crlf + 2);
    // The two bytes are the "\r\n" after the data. They are subtracted from the body's size, known
    // to be at least 2, because adding them to a huge chunk size could overflow.
    if (body.size() < 2 || *size > body.size() - 2) return std::nullopt;
    if (body.substr(*size, 2) != "\r\n") return std::nullopt;
    out.append(body.substr(0, *size));
    body.remove_prefix(*size + 2);
  }
  // The bytes ran out before a zero-size chunk; the data gathered so far is not returned.
  return std::nullopt;
}

std::string status_line_excerpt(std::string_view bytes) {
  auto end = bytes.find_first_of("\r\n");
  std::string out;
  for (char32_t c : utf8_decode(bytes.substr(0, end))) {
    // Keeps printable ASCII only, so the cast below loses nothing and control characters never
    // reach the excerpt.
    if (c < 32 || c > 126) continue;
    out += static_cast<char>(c);
    if (out.size() == 64) break;
  }
  return out.empty() ? "<empty>" : out;
}

}  // namespace qv
