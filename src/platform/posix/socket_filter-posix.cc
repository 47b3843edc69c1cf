/*
 * Builds the seccomp program once with libseccomp and installs it with bare system calls. The two
 * halves are separate because building allocates memory, which a process between clone and execve
 * must not do. So unix_socket_filter has to be called before the job is started, and its pointer
 * handed to apply_unix_socket_filter.
 */
#include "platform/posix/socket_filter-posix.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qv::platform {

namespace {

// program.filter points into the buffer of code. Moving the struct keeps that buffer; a copy would
// still point at the buffer of the original.
struct CompiledFilter {
  std::vector<sock_filter> code;
  sock_fprog program{};
  std::string error;
};

// The refused calls answer EACCES, as a socket type the system forbids
// would; a program falls back as it does without the service it wanted.
std::string build(CompiledFilter& out) {
  scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return "seccomp_init failed";
  struct Free {
    scmp_filter_ctx c;
    ~Free() { ::seccomp_release(c); }
  } free_ctx{ctx};
  const auto refuse = SCMP_ACT_ERRNO(EACCES);
  int rc = ::seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  // The domain and type are ints: only their low 32 bits count, whatever
  // the rest of the register holds.
  if (rc == 0) rc = ::seccomp_rule_add(ctx, refuse, SCMP_SYS(socket), 1, SCMP_A0_32(SCMP_CMP_EQ, AF_UNIX));
  // The type argument also carries flags, which the mask strips: on x86-64, SOCK_DGRAM with
  // SOCK_CLOEXEC is 0x80002, and 0x80002 & 0xf is 2, SOCK_DGRAM.
  if (rc == 0)
    rc = ::seccomp_rule_add(ctx, refuse, SCMP_SYS(socketpair), 2, SCMP_A0_32(SCMP_CMP_EQ, AF_UNIX),
                            SCMP_A1_32(SCMP_CMP_MASKED_EQ, 0xf, SOCK_DGRAM));
  // ENOSYS looks like a kernel without io_uring, so programs that can do without it fall back.
  for (int call : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)})
    if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 0);
  if (rc != 0) return std::string("a seccomp rule could not be added: ") + std::strerror(-rc);
  // libseccomp 2.5 writes the program to a descriptor only.
  const int fd = ::memfd_create("qv-socket-filter", MFD_CLOEXEC);
  if (fd < 0) return std::string("memfd_create: ") + std::strerror(errno);
  rc = ::seccomp_export_bpf(ctx, fd);
  std::string bytes;
  // The export leaves the file position at the end. If the seek fails, bytes stays empty and the
  // size check below reports it.
  if (rc == 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (rc != 0) return std::string("the seccomp filter could not be exported: ") + std::strerror(-rc);
  if (bytes.empty() || bytes.size() % sizeof(sock_filter) != 0) return "the seccomp filter came out malformed";
  out.code.resize(bytes.size() / sizeof(sock_filter));
  std::memcpy(out.code.data(), bytes.data(), bytes.size());
  out.program.len = static_cast<unsigned short>(out.code.size());
  out.program.filter = out.code.data();
  return {};
}

}  // namespace

std::expected<const sock_fprog*, std::string> unix_socket_filter() {
  // A failed build is kept as well: later calls return the same error without trying again.
  static const CompiledFilter compiled = [] {
    CompiledFilter f;
    f.error = build(f);
    return f;
  }();
  if (!compiled.error.empty()) return std::unexpected(compiled.error);
  return &compiled.program;
}

int apply_unix_socket_filter(const sock_fprog* filter) {
  // This must come first: without it the kernel refuses a filter from an unprivileged process.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, filter) != 0) return errno;
  return 0;
}

}  // namespace qv::platform
