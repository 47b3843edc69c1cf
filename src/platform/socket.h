// Sockets that no child process inherits. Listeners and client
// connections are created and accepted close-on-exec (not inheritable on
// Windows), so a helper process started by us or by a library (the
// webview's) can never keep the port open after we close it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "platform/error.h"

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

// Whether a descriptor (POSIX) or handle (Windows) would be inherited by a
// child process; for tests.
bool is_inheritable(NativeSocket s);

}  // namespace qv::platform
