// One part of a file run sent by the kernel straight from the open file to
// a connection's socket (AnswerPieces::file_run), without a copy through
// user space: sendfile on Linux, TransmitFile on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "platform/handle.h"

namespace qv::http {

// The most one kernel send is asked to send: a run is sent in parts of
// this size at most, each reported to the body (which checks the file)
// before the next begins.
inline constexpr std::size_t kFileSendPart = 1024 * 1024;

// The first part of a run. Linux reports a part as soon as any of it went
// out, so the connection's time-out measures progress and parts may be as
// long as they like. Windows reports a part only once all of it went out,
// so a part must fit in one time-out even for a slow client: parts start
// small and grow only while the client keeps up.
#if defined(_WIN32)
inline constexpr std::size_t kFileSendFirstPart = 64 * 1024;
#else
inline constexpr std::size_t kFileSendFirstPart = kFileSendPart;
#endif

// The size of the part after one of `last` bytes that took `took`: twice
// as long (at most kFileSendPart) when it took less than an eighth of the
// time-out, half (at least kFileSendFirstPart) when it took more than a
// quarter, else the same.
std::size_t next_file_send_part(std::size_t last, std::chrono::steady_clock::duration took,
                                std::chrono::milliseconds timeout);

struct FilePartSent {
  std::size_t bytes = 0;  // zero: the file ends at or before the offset
  // The connection gave its io thread to others meanwhile (it waited for
  // room, or for the completion).
  bool waited = false;
};

// Sends up to `count` bytes (at least one) of `file` from `offset` to
// `socket`, waiting while the socket is full; the file's own position is
// not used. Linux: sendfile on the non-blocking socket, then a wait for
// room when it is full. Windows: one overlapped TransmitFile whose
// completion comes through the socket's io_context. A socket closed
// meanwhile (the connection's deadline) ends the wait with an error. The
// file must stay open until this returns.
boost::asio::awaitable<std::expected<FilePartSent, boost::system::error_code>> send_file_run_part(
    boost::asio::ip::tcp::socket& socket, const platform::FileHandle& file, std::uint64_t offset, std::size_t count);

}  // namespace qv::http
