// A second layer beside the Unix-socket filter (socket_filter-posix.h),
// where the kernel has it: Landlock's abstract-socket scope (kernel 6.12,
// Landlock ABI 6) refuses a connect or send to any abstract socket made
// outside the restricted process's own domain (the X server's
// "@/tmp/.X11-unix/X<n>", the session and accessibility buses).
#pragma once

namespace qv::platform {

// The kernel's Landlock ABI version; 0 when Landlock is missing or off.
int landlock_abi();

// Whether this kernel offers the scope.
bool abstract_socket_scope_available();

// Puts the calling process (and everything it starts) into a Landlock
// domain scoped for abstract sockets, with no-new-privileges set first.
// Async-signal-safe (for the child between fork and exec): 0 or an errno.
int scope_abstract_unix_sockets();

}  // namespace qv::platform
