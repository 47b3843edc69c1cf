/*
 * Exchanges one HTTP/1.1 request with a listener on the loopback address and reports how far it
 * got and what came back. The blocking entry runs a coroutine on an event loop of its own; the
 * coroutine connects, writes, then reads in pieces, keeping the raw bytes and feeding the same
 * pieces to AnswerReader. The reader tells when no more bytes are needed, and its result is taken
 * once, at the end. A timer on the same loop closes the socket at the deadline, and a flag tells
 * that close from an I/O error.
 */
#include "core/http/local_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "core/base/text.h"
#include "platform/error_kind.h"
#include "platform/socket.h"

namespace qv::http {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Only an error of the system category keeps its number. Others, such as Asio's end of file, get
// code 0, which io_error_text takes to mean that there is no system code to print.
platform::SysError sys_error_of(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category())
    return platform::SysError{ec.value(), ec.message()};
  return platform::SysError{0, ec.message()};
}

// Feeds the bytes of one answer, as they arrive, to Beast's parser.
class AnswerReader {
 public:
  // The parser's limit has 32 bits, so the cap is clamped before one is added: a cap of 16384
  // gives 16385, and a huge one gives UINT32_MAX instead of wrapping to 0.
  explicit AnswerReader(std::size_t cap) {
    // Past the cap, so that a head cut short by the cap is incomplete, not malformed.
    parser_.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(cap, UINT32_MAX - 1) + 1));
    parser_.body_limit(UINT64_MAX);  // the reads stop at the cap
  }

  // Whether no more bytes are needed: the answer is complete or malformed.
  bool feed(std::string_view bytes) {
    // Bytes the parser does not take stay in pending_ and are offered again with the next piece,
    // so a line split between two pieces is still parsed. The loop is needed because one put may
    // stop after the head with body bytes left over.
    pending_.append(bytes);
    while (!answer_.malformed && !parser_.is_done() && !pending_.empty()) {
      boost::system::error_code ec;
      std::size_t n = parser_.put(asio::buffer(pending_), ec);
      consumed_ += n;
      pending_.erase(0, n);
      if (ec == beast_http::error::need_more) break;
      if (ec) answer_.malformed = true;
      // Must come right after the put that finished the head, while consumed_ counts no body
      // bytes: "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" gives head_bytes 38, though 40 are
      // consumed in the end.
      if (parser_.is_header_done() && !answer_.header_done) note_header();
      if (n == 0 && !ec) break;
    }
    return answer_.malformed || parser_.is_done();
  }

  // The peer closed: a body that runs to the close is complete now.
  void end() {
    if (answer_.malformed || parser_.is_done() || !parser_.is_header_done()) return;
    boost::system::error_code ec;
    // The error is dropped on purpose: a body shorter than its Content-Length leaves the parser
    // not done, and take() then reports the answer as incomplete.
    parser_.put_eof(ec);
  }

  // Call once, after the last feed() or end(): it moves the body and the answer out. A body cut
  // short is handed over too, with `complete` false.
  ParsedAnswer take() {
    answer_.complete = !answer_.malformed && parser_.is_done();
    if (answer_.header_done) answer_.body = std::move(parser_.get().body());
    return std::move(answer_);
  }

 private:
  void note_header() {
    answer_.header_done = true;
    answer_.head_bytes = consumed_;
    answer_.status = parser_.get().result_int();
    answer_.version = parser_.get().version();
    answer_.chunked = parser_.chunked();
    if (auto len = parser_.content_length()) answer_.content_length = *len;
  }

  beast_http::response_parser<beast_http::string_body> parser_;
  std::string pending_;  // received, not yet taken by the parser
  std::size_t consumed_ = 0;
  ParsedAnswer answer_;
};

}  // namespace

std::string_view stage_name(LocalHttpOutcome::Stage s) {
  switch (s) {
    case LocalHttpOutcome::Stage::connect: return "connect";
    case LocalHttpOutcome::Stage::write: return "write";
    case LocalHttpOutcome::Stage::read: return "read";
  }
  return "read";
}

std::string io_error_text(const platform::SysError& e) {
  std::string text(platform::io_error_kind_name(platform::io_error_kind(e)));
  if (e.code != 0) text += fmt::format(" (os={})", e.code);
  return text;
}

// Sends just the fields given, so a caller that needs Host must pass it. insert keeps a repeated
// name as a further field.
LocalRequest local_get_request(std::string_view target,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  LocalRequest request(beast_http::verb::get, target, 11);
  for (const auto& [name, value] : fields) request.insert(name, value);
  return request;
}

ParsedAnswer parse_http_answer(std::string_view bytes) {
  AnswerReader reader(bytes.size());
  if (!reader.feed(bytes)) reader.end();
  return reader.take();
}

namespace {

// Runs only on the private single-threaded loop of
// local_http_exchange_blocking: the deadline handler and the socket
// operations never run at once.
asio::awaitable<LocalHttpOutcome> local_http_exchange(std::uint16_t port, const LocalRequest& request,
                                                      LocalHttpLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  LocalHttpOutcome out;
  tcp::socket socket(ex);
  // Opened through the platform layer, so that the probe's socket is
  // close-on-exec (not inheritable) like every other.
  if (auto native = platform::open_tcp_v4_socket()) {
    boost::system::error_code assign_ec;
    socket.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(*native), assign_ec);
    // The socket owns the handle only once assign succeeded; after a failure it must be closed
    // here or it leaks.
    if (assign_ec) platform::close_socket(*native);
  }
  asio::steady_timer timer(ex);
  timer.expires_after(limits.deadline);
  // The deadline closes the socket, which ends whatever operation is
  // pending with "operation aborted".
  bool expired = false;
  timer.async_wait([&](const boost::system::error_code& ec) {
    // A cancelled wait still calls this handler, possibly after the coroutine's locals are gone,
    // so it must return before touching them.
    if (ec) return;
    expired = true;
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  AnswerReader reader(limits.cap);
  auto finish = [&](const boost::system::error_code& ec) {
    // The flag is tested first because the deadline's close also surfaces as an error in `ec`,
    // which would otherwise be reported as an I/O failure.
    if (expired) out.timed_out = true;
    else if (ec) out.error = sys_error_of(ec);
    timer.cancel();
    out.answer = reader.take();
  };

  boost::system::error_code ec;
  out.stage = LocalHttpOutcome::Stage::connect;
  co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                asio::redirect_error(asio::use_awaitable, ec));
  // `expired` counts even without an error: the operation may have succeeded just before the
  // deadline handler ran.
  if (ec || expired) {
    finish(ec);
    co_return out;
  }
  out.stage = LocalHttpOutcome::Stage::write;
  co_await beast_http::async_write(socket, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || expired) {
    finish(ec);
    co_return out;
  }
  // The stage stays at read after a success as well; a failure shows in `error` or `timed_out`.
  out.stage = LocalHttpOutcome::Stage::read;
  out.bytes.reserve(512);
  constexpr std::size_t kPiece = 2048;
  char piece[kPiece];
  ec = {};
  while (out.bytes.size() < limits.cap) {
    // Never asks for more than the cap leaves: with 16000 of 16384 bytes received, the next read
    // takes at most 384.
    std::size_t want = std::min(kPiece, limits.cap - out.bytes.size());
    std::size_t n = co_await socket.async_read_some(asio::buffer(piece, want),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (expired) break;
    // A close is a normal end here, so the error is cleared before finish() sees it, and the
    // reader learns that no more bytes will come.
    if (ec == asio::error::eof) {  // the peer closed
      ec = {};
      reader.end();
      break;
    }
    if (ec) break;
    out.bytes.append(piece, n);
    if (reader.feed(std::string_view(piece, n))) break;
  }
  finish(ec);
  co_return out;
}

}  // namespace

LocalHttpOutcome local_http_exchange_blocking(std::uint16_t port, const LocalRequest& request,
                                              LocalHttpLimits limits) {
  asio::io_context ctx;
  LocalHttpOutcome result;
  // The coroutine holds `request` by reference, which is valid because run() returns only after
  // the coroutine has ended. If it throws, the result keeps its defaults apart from the error.
  asio::co_spawn(ctx, local_http_exchange(port, request, limits),
                 [&](std::exception_ptr e, LocalHttpOutcome r) {
                   if (e) result.error = platform::SysError{0, "exchange failed"};
                   else result = std::move(r);
                 });
  ctx.run();
  return result;
}

std::string status_line_excerpt(std::string_view bytes) {
  auto end = bytes.find_first_of("\r\n");
  std::string out;
  // Without a line break `end` is npos and the whole input is used. Input that begins with a line
  // break gives "<empty>".
  for (char32_t c : utf8_decode(bytes.substr(0, end))) {
    if (c < 32 || c > 126) continue;
    out += static_cast<char>(c);
    if (out.size() == 64) break;
  }
  return out.empty() ? "<empty>" : out;
}

}  // namespace qv::http
