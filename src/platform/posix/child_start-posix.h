// Starting a job's process vfork-style: the child shares the program's
// memory and runs on a stack of its own until its execve, while the calling
// thread waits, so no page table is copied however large and threaded the
// program is (a fork's copy cost each command about half a millisecond).
//
// Sharing memory, the child may only make system calls on what the plan
// holds, prepared before the clone: no allocation, no lock, no C++ object,
// no signal handler (every signal stays blocked until its dispositions are
// the defaults).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>

struct sock_fprog;

namespace qv::platform {

// What the child does between the clone and its execve, in this order: a
// session of its own; killed when the starting thread ends (and ended at
// once when the program is already gone); into the job's cgroups; the
// limits (no core file, always); 0, 1, 2 (and 3) from the given
// descriptors, every other descriptor close-on-exec; the working folder;
// the Unix-socket filter, then the abstract-socket scope; default signal
// dispositions and an empty mask.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;
  int fd3 = -1;  // becomes descriptor 3, kept across the execve; -1: none
  // The unified hierarchy's cgroup.procs, written with the child's pid
  // when the clone could not enter the cgroup itself (-1: none).
  int cgroup_procs_fd = -1;
  // v1 `tasks` files, each written "0" (the child's one thread moves).
  const int* tasks_fds = nullptr;
  std::size_t tasks_count = 0;
  const rlimit* nproc = nullptr;  // RLIMIT_NPROC when set
  const rlimit* data = nullptr;   // RLIMIT_DATA when set
  // Set before the execve (posix/socket_filter-posix.h); none: nullptr.
  const sock_fprog* socket_filter = nullptr;
  // Landlock's abstract-socket scope, where the kernel has it.
  bool scope_abstract_sockets = false;
};

struct ChildStartError {
  const char* what = "";  // "clone" (nothing was started) or "start" (the child's own step or execve)
  int code = 0;           // errno
};

// Starts the plan's child, entering the unified-hierarchy cgroup
// `cgroup_fd` at the clone where the kernel can (else the child writes
// itself into cgroup_procs_fd). Returns once the child has called execve or
// ended; a child that failed before its program ran has been reaped. A
// clone the process limits refuse (EAGAIN) fails: it is never retried in a
// way that would place the child outside its cgroup's limit.
// The child's pid.
std::expected<pid_t, ChildStartError> start_child_process(const ChildPlan& plan, int cgroup_fd);

}  // namespace qv::platform
