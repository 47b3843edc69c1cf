#include "platform/posix/child_start-posix.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/abstract_sockets-posix.h"
#include "platform/posix/socket_filter-posix.h"

#if defined(__x86_64__)
// long qv_clone3_call(clone_args* args, size_t size, int (*fn)(void*), void* arg)
// clone3 with a stack of the caller's, the child running fn(arg) there and
// ending with its result: the C library has no such wrapper. The parent gets
// the new pid or -errno.
asm(R"(
  .text
  .p2align 4
  .globl qv_clone3_call
  .hidden qv_clone3_call
  .type qv_clone3_call, @function
qv_clone3_call:
  .cfi_startproc
  mov %rdx, %r8
  mov %rcx, %r9
  mov $435, %eax
  syscall
  test %rax, %rax
  jz 1f
  ret
1:
  .cfi_undefined rip
  xor %ebp, %ebp
  mov %r9, %rdi
  call *%r8
  mov %eax, %edi
  mov $60, %eax
  syscall
  hlt
  .cfi_endproc
  .size qv_clone3_call, .-qv_clone3_call
)");
extern "C" long qv_clone3_call(clone_args* args, std::size_t size, int (*fn)(void*), void* arg);
#define QV_CLONE3_INTO_CGROUP 1
#endif

namespace qv::platform {

namespace {

// Enough for the system calls' wrappers and a lazy symbol binding (which
// saves the vector registers on the stack); a guard page below it.
constexpr std::size_t kStackBytes = 64 * 1024;
constexpr std::size_t kGuardBytes = 4096;

struct ChildContext {
  const ChildPlan* plan = nullptr;
  pid_t parent = 0;
  int report_fd = -1;
  bool entered_cgroup = false;  // set by the parent before each clone
};

// The kernel's sigaction record (its own layout, not the C library's).
struct KernelSigaction {
  __sighandler_t handler = SIG_DFL;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  std::uint64_t mask = 0;
};
constexpr int kSignals = 64;

// The kernel's signal set: every signal, the C library's own included
// (pthread_sigmask would leave those open).
constexpr std::uint64_t kAllSignals = ~std::uint64_t{0};

void set_signal_mask(const std::uint64_t* mask, std::uint64_t* old) {
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, mask, old, sizeof *mask);
}

// Writes the decimal digits of `v` to `fd`.
bool write_number(int fd, long v) {
  char text[24];
  std::size_t n = sizeof text;
  do text[--n] = static_cast<char>('0' + v % 10);
  while ((v /= 10) > 0);
  const std::size_t len = sizeof text - n;
  return ::write(fd, text + n, len) == static_cast<ssize_t>(len);
}

// The child: system calls only, on the plan. A failure sends errno to the
// parent and ends the child.
int child_main(void* arg) {
  const ChildContext& ctx = *static_cast<const ChildContext*>(arg);
  const ChildPlan& p = *ctx.plan;
  auto fail = [&](int e) {
    (void)!::write(ctx.report_fd, &e, sizeof e);
    ::_exit(127);
  };
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != ctx.parent) ::_exit(127);
  if (!ctx.entered_cgroup && p.cgroup_procs_fd >= 0 && !write_number(p.cgroup_procs_fd, ::syscall(SYS_getpid)))
    fail(errno);
  for (std::size_t i = 0; i < p.tasks_count; ++i)
    if (::write(p.tasks_fds[i], "0", 1) != 1) fail(errno);
  if (p.nproc && ::setrlimit(RLIMIT_NPROC, p.nproc) != 0) fail(errno);
  if (p.data && ::setrlimit(RLIMIT_DATA, p.data) != 0) fail(errno);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (::dup2(p.stdin_fd, 0) < 0 || ::dup2(p.stdout_fd, 1) < 0 || ::dup2(p.stderr_fd, 2) < 0) fail(errno);
  if (p.fd3 >= 0) {
    if (p.fd3 == 3) ::fcntl(3, F_SETFD, 0);
    else if (::dup2(p.fd3, 3) < 0) fail(errno);
  }
  // No other descriptor of the program reaches the command, whoever opened
  // it (a kernel before 5.11 refuses the flag; the program's own are
  // close-on-exec anyway).
  ::syscall(SYS_close_range, p.fd3 >= 0 ? 4u : 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  if (p.working_dir && ::chdir(p.working_dir) != 0) fail(errno);
  if (p.socket_filter)
    if (const int e = apply_unix_socket_filter(p.socket_filter); e != 0) fail(e);
  if (p.scope_abstract_sockets)
    if (const int e = scope_abstract_unix_sockets(); e != 0) fail(e);
  // The program's handlers must never run here, in its memory (the C
  // library's own among them, which its sigaction will not touch); the
  // command gets every disposition at its default (an ignored SIGPIPE too).
  for (int sig = 1; sig <= kSignals; ++sig) {
    KernelSigaction now{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &now, sizeof(std::uint64_t)) != 0 || now.handler == SIG_DFL)
      continue;
    const KernelSigaction dfl{};
    ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(std::uint64_t));
  }
  const std::uint64_t none = 0;
  set_signal_mask(&none, nullptr);
  ::execve(p.program, p.argv, p.envp);
  fail(errno);
  return 127;
}

// Some refusals of a clone say nothing of clone3 or the cgroup: the
// process limits (a retry would leave the cgroup's limit behind) and memory.
bool refused_for_good(int e) { return e == EAGAIN || e == ENOMEM; }

}  // namespace

std::expected<pid_t, ChildStartError> start_child_process(const ChildPlan& plan, int cgroup_fd) {
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(ChildStartError{"clone", errno});
  void* const stack = ::mmap(nullptr, kStackBytes + kGuardBytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(ChildStartError{"clone", e});
  }
  ::mprotect(stack, kGuardBytes, PROT_NONE);
  char* const stack_low = static_cast<char*>(stack) + kGuardBytes;

  ChildContext ctx{&plan, ::getpid(), report[1], false};
  std::uint64_t old_mask = 0;
  set_signal_mask(&kAllSignals, &old_mask);
  long pid = -1;
  int clone_errno = 0;
#ifdef QV_CLONE3_INTO_CGROUP
  if (cgroup_fd >= 0) {
    clone_args args{};
    args.flags = CLONE_VM | CLONE_VFORK | CLONE_INTO_CGROUP;
    args.exit_signal = SIGCHLD;
    args.stack = reinterpret_cast<std::uint64_t>(stack_low);
    args.stack_size = kStackBytes;
    args.cgroup = static_cast<std::uint64_t>(cgroup_fd);
    ctx.entered_cgroup = true;
    pid = qv_clone3_call(&args, sizeof args, child_main, &ctx);
    if (pid < 0) {
      clone_errno = static_cast<int>(-pid);
      ctx.entered_cgroup = false;
    }
  }
#endif
  if (pid < 0 && !refused_for_good(clone_errno)) {
    // No clone3 here, or it cannot enter this cgroup: the child writes
    // itself in.
    pid = ::clone(child_main, stack_low + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &ctx);
    clone_errno = pid < 0 ? errno : 0;
  }
  set_signal_mask(&old_mask, nullptr);
  ::munmap(stack, kStackBytes + kGuardBytes);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(ChildStartError{"clone", clone_errno});
  }
  // The child has called execve or ended: its end of the pipe closes at
  // the execve (close-on-exec) or with it.
  int child_errno = 0;
  ssize_t got;
  do got = ::read(report[0], &child_errno, sizeof child_errno);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    while (::waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(ChildStartError{"start", child_errno});
  }
  return static_cast<pid_t>(pid);
}

}  // namespace qv::platform
