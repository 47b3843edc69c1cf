// Sockets that no child process inherits. Listeners and client
// connections are created and accepted close-on-exec (not inheritable on
// Windows), so a helper process started by us or by a library (the
// webview's) can never keep the port open after we close it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "platform/error.h"
#include "platform/handle.h"

#if defined(_WIN32)
struct _OVERLAPPED;
#endif

namespace qv::platform {

// An int descriptor on POSIX, a SOCKET on Windows.
using NativeSocket = std::uintptr_t;

// A TCP/IPv4 stream socket, not inherited by children.
std::expected<NativeSocket, SysError> open_tcp_v4_socket();

// Takes one waiting connection from `listener`; the new socket is not
// inherited by children. Empty when nothing is waiting (a non-blocking
// listener, or a client that reset before it was taken). A blocking
// listener waits for a connection.
std::expected<std::optional<NativeSocket>, SysError> accept_connection(NativeSocket listener);

// Whether connections are taken with accept_connection() once the
// listener reports one waiting (Linux: accept4 makes the socket
// close-on-exec in the same call). Where false (Windows, whose handles are
// inherited only at process creation), Asio accepts and
// forbid_inheritance() clears the flag at once.
#if defined(_WIN32)
inline constexpr bool kAcceptInPlatform = false;
#else
inline constexpr bool kAcceptInPlatform = true;
#endif

// Makes an open socket close-on-exec (not inheritable on Windows).
void forbid_inheritance(NativeSocket s);

void close_socket(NativeSocket s);

// Stops a listener for every holder of it before it is closed. A child
// between fork and exec holds a copy of every descriptor, close-on-exec
// ones too, and the copy's release at exec can lag behind; a listener only
// closed keeps taking connections through such a copy. POSIX: shut down,
// which ends the listening state of the socket itself. Windows: nothing
// (a child inherits only inheritable handles).
void stop_listening(NativeSocket listener);

// A file's bytes go to a socket inside the kernel, without a copy
// through user space: Linux with sendfile (send_file_part), Windows with
// TransmitFile (start_file_send).
#if defined(_WIN32)
// Starts sending `count` bytes (1 to 2^31 - 2) of `file` from `offset` to
// the connected socket `s` with one overlapped TransmitFile. `overlapped`
// (zeroed, owned by the caller until the completion) carries the offset;
// the file's own position is not used, so the file needs no overlapped
// open. Success means the completion will be queued to the completion
// port the socket belongs to, with the count sent: fewer than `count`
// only when the file ends first (zero when it ends at or before
// `offset`). An error means nothing was started and nothing is queued.
std::expected<void, SysError> start_file_send(NativeSocket s, const FileHandle& file, std::uint64_t offset,
                                              std::size_t count, _OVERLAPPED* overlapped);
#else
// Sends up to `count` bytes of `file` from `offset` to the connected,
// non-blocking socket `s`; the file's own position is not moved. The
// count sent (at least one byte, or zero only when the file ends before
// `offset`), none when the socket is full (wait until it takes more).
std::expected<std::optional<std::size_t>, SysError> send_file_part(NativeSocket s, const FileHandle& file,
                                                                   std::uint64_t offset, std::size_t count);
#endif

// Whether a descriptor (POSIX) or handle (Windows) would be inherited by a
// child process; for tests.
bool is_inheritable(NativeSocket s);

}  // namespace qv::platform
