/*
 * Opens, accepts and closes TCP sockets and sends file data over them, with failures handed back
 * as SysError. Accepted sockets are non-blocking, so an empty optional from send_file_part means
 * the socket has no room yet, not that the connection failed. accept_connection and send_file_part
 * both retry by themselves when a signal interrupts them.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qv::platform {

std::expected<NativeSocket, SysError> open_tcp_v4_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(last_error("socket"));
  return static_cast<NativeSocket>(fd);
}

std::expected<std::optional<NativeSocket>, SysError> accept_connection(NativeSocket listener) {
  for (;;) {
    // The flags are set by the accept itself, so a child started meanwhile by another thread
    // cannot inherit the descriptor.
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::optional<NativeSocket>(static_cast<NativeSocket>(fd));
    switch (errno) {
      case EINTR:
        continue;
      // Nothing waiting, or a connection that went away before we took it.
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      // Compiled only where the two codes differ, since a repeated case value is an error.
      case EWOULDBLOCK:
#endif
      case ECONNABORTED:
      case EPROTO:
        return std::optional<NativeSocket>{};
      default:
        return std::unexpected(last_error("accept"));
    }
  }
}

void forbid_inheritance(NativeSocket s) {
  const int fd = static_cast<int>(s);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void close_socket(NativeSocket s) { ::close(static_cast<int>(s)); }

// The descriptor stays open, so its number cannot be reused before close_socket.
void stop_listening(NativeSocket listener) { ::shutdown(static_cast<int>(listener), SHUT_RDWR); }

std::expected<std::optional<std::size_t>, SysError> send_file_part(NativeSocket s, const FileHandle& file,
                                                                   std::uint64_t offset, std::size_t count) {
  // sendfile reads from this offset and leaves the file's own position alone. The caller must
  // advance by the returned count, which may be less than asked.
  off_t at = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t n = ::sendfile(static_cast<int>(s), static_cast<int>(file.native()), &at, count);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>{};
    return std::unexpected(last_error("sendfile"));
  }
}

bool is_inheritable(NativeSocket s) {
  const int flags = ::fcntl(static_cast<int>(s), F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

}  // namespace qv::platform
