// Keeping a sandboxed command from every Unix socket of the host: a seccomp
// filter, set on the job's first process before bubblewrap starts and
// inherited by everything it runs, that refuses to make a Unix socket.
//
// seccomp cannot read the address a connect or a send names (it lies in
// the command's memory), so the filter takes away what such a call needs:
// `socket(AF_UNIX, ...)` is refused, and `socketpair(AF_UNIX, ...)` only
// for datagrams (a datagram socket could still be pointed at any address;
// a stream or sequenced-packet pair stays connected to its own end, and a
// connect or an address on a send there is refused or ignored). A command
// keeps its socket pairs (libuv, Python's socketpair), loses path and
// abstract sockets alike (the display, D-Bus, docker, agents), on every
// kernel with seccomp. io_uring, whose requests seccomp never sees, is
// refused too; a process of another architecture (32-bit) is killed, as
// its system calls would pass unfiltered.
#pragma once

#include <expected>
#include <string>

struct sock_fprog;

namespace qv::platform {

// The compiled filter, built once through libseccomp; the reason when it
// could not be built.
std::expected<const sock_fprog*, std::string> unix_socket_filter();

// Sets no-new-privileges and then `filter` on the calling thread (the
// job's process between its clone and its execve): async-signal-safe, 0 or
// an errno.
int apply_unix_socket_filter(const sock_fprog* filter);

}  // namespace qv::platform
