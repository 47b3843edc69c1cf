/*
 * Sends one part of a file over a TCP socket from a coroutine and adjusts the size of the next
 * part to the time the last one took. Windows starts an overlapped send whose completion resumes
 * the coroutine; elsewhere the send is tried at once and repeated after waiting for the socket to
 * become writable. Socket and file are held by reference, so both must outlive the awaited call.
 */
#include "core/http/file_send.h"

#include <algorithm>

#include <boost/asio/async_result.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#if defined(_WIN32)
#include <boost/asio/windows/overlapped_ptr.hpp>
#endif

#include "platform/socket.h"

namespace qv::http {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

error_code code_of(const platform::SysError& e) { return error_code(e.code, boost::system::system_category()); }

}  // namespace

std::size_t next_file_send_part(std::size_t last, std::chrono::steady_clock::duration took,
                                std::chrono::milliseconds timeout) {
  // With a timeout of 8 s, a part sent in under 1 s doubles the next, one over 2 s halves it, and
  // anything between keeps the size. The results are capped at kFileSendPart and
  // kFileSendFirstPart.
  if (took < timeout / 8) return std::min(last * 2, kFileSendPart);
  if (took > timeout / 4) return std::max(last / 2, kFileSendFirstPart);
  return last;
}

#if defined(_WIN32)

asio::awaitable<std::expected<FilePartSent, error_code>> send_file_run_part(tcp::socket& socket,
                                                                       const platform::FileHandle& file,
                                                                       std::uint64_t offset, std::size_t count) {
  error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  // The OVERLAPPED belongs to the completion handler: the io_context hands
  // it the result when the socket's port reports the send done (or, when
  // the send could not start, at once).
  const std::size_t sent = co_await asio::async_initiate<decltype(token), void(error_code, std::size_t)>(
      [&](auto handler) {
        asio::windows::overlapped_ptr op(socket.get_executor(), std::move(handler));
        auto started = platform::start_file_send(socket.native_handle(), file, offset, count, op.get());
        // Once started, the operation belongs to the pending send, so the wrapper must let go of
        // it. On failure, complete delivers the error to the handler, without which the coroutine
        // would never resume.
        if (started) op.release();
        else op.complete(code_of(started.error()), 0);
      },
      token);
  if (ec) co_return std::unexpected(ec);
  co_return FilePartSent{sent, true};
}

#else

asio::awaitable<std::expected<FilePartSent, error_code>> send_file_run_part(tcp::socket& socket,
                                                                       const platform::FileHandle& file,
                                                                       std::uint64_t offset, std::size_t count) {
  bool waited = false;
  for (;;) {
    // Three outcomes: an error, a byte count, or an empty optional, which leads to the wait below
    // and another try with the same offset and count.
    auto n = platform::send_file_part(socket.native_handle(), file, offset, count);
    if (!n) co_return std::unexpected(code_of(n.error()));
    if (*n) co_return FilePartSent{**n, waited};
    error_code ec;
    co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec);
    waited = true;
  }
}

#endif

}  // namespace qv::http
