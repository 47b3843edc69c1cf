// Children on Linux: fork + execve (never a shell), a process group of
// their own, a pidfd to wait with a timeout, and exits observed with
// WNOWAIT so that the zombie keeps the group id reserved until the owner
// kills the group and reaps the child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;

int poll_timeout_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // Round up so that a wait never ends before its deadline.
  return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Children that must die with this program are forked from one thread that
// lives as long as the process: PR_SET_PDEATHSIG fires when the forking
// *thread* ends, so a short-lived worker thread would kill them early.
class LongLivedSpawner {
 public:
  static LongLivedSpawner& instance() {
    static LongLivedSpawner* s = new LongLivedSpawner();  // never destroyed
    return *s;
  }

  template <class F>
  auto run(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([&task] { task(); });
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  LongLivedSpawner() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          cv_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

// ---------------------------------------------------------------- pipes

struct PipeReader::Impl {
  int fd = -1;
  ~Impl() { close_fd(fd); }
};

namespace {

PipeReader reader_of(int fd) {
  if (fd < 0) return PipeReader();
  auto impl = std::make_unique<PipeReader::Impl>();
  impl->fd = fd;
  return PipeReader(std::move(impl));
}

}  // namespace

PipeReader::PipeReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeReader::PipeReader(PipeReader&& o) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&& o) noexcept = default;
PipeReader::~PipeReader() = default;

bool PipeReader::is_open() const { return impl_ && impl_->fd >= 0; }

std::expected<PipeReader::Read, SysError> PipeReader::read(
    std::span<char> out, std::optional<std::chrono::milliseconds> timeout) {
  if (!is_open()) return std::unexpected(error_from_code(EBADF, "read"));
  if (timeout) {
    const auto deadline = Clock::now() + *timeout;
    for (;;) {
      pollfd p{impl_->fd, POLLIN, 0};
      int r = ::poll(&p, 1, poll_timeout_ms(deadline));
      if (r > 0) break;
      if (r == 0) {
        if (Clock::now() >= deadline) return Read{0, true};
        continue;
      }
      if (errno != EINTR) return std::unexpected(last_error("poll"));
    }
  }
  for (;;) {
    ssize_t n = ::read(impl_->fd, out.data(), out.size());
    if (n >= 0) return Read{static_cast<std::size_t>(n), false};
    if (errno != EINTR) return std::unexpected(last_error("read"));
  }
}

// ---------------------------------------------------------------- children

struct ChildProcess::Impl {
  pid_t pid = -1;
  int pidfd = -1;
  std::mutex mutex;
  std::optional<ExitStatus> status;  // seen with WNOWAIT; the zombie is still ours
  PipeReader out;
  PipeReader err;

  ~Impl() {
    if (pid > 0) {
      // The zombie (or the live child) still holds the group id, so this
      // cannot reach an unrelated group.
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    close_fd(pidfd);
  }

  // Caller holds `mutex`.
  std::expected<std::optional<ExitStatus>, SysError> poll_status() {
    if (status) return status;
    siginfo_t info{};
    for (;;) {
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
      if (errno != EINTR) return std::unexpected(last_error("waitid"));
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    ExitStatus s;
    if (info.si_code == CLD_EXITED) s.code = info.si_status;
    else s.signal = info.si_status;
    status = s;
    return status;
  }
};

ChildProcess::ChildProcess(ChildProcess&& o) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept = default;
ChildProcess::~ChildProcess() = default;

bool ChildProcess::valid() const { return impl_ != nullptr; }
std::int64_t ChildProcess::pid() const { return impl_ ? impl_->pid : -1; }

PipeReader ChildProcess::take_stdout() { return impl_ ? std::move(impl_->out) : PipeReader(); }
PipeReader ChildProcess::take_stderr() { return impl_ ? std::move(impl_->err) : PipeReader(); }

namespace {

std::expected<void, SysError> spawn_into(const SpawnOptions& options, ChildProcess::Impl& impl) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed.
  std::string program = options.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = options.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Without an environment of its own the child inherits this process's,
  // less the choices made for this process's own libraries.
  std::vector<std::string> env_copy = options.environment ? *options.environment : environment_for_children();
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = options.working_dir ? options.working_dir->string() : std::string();

  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return std::unexpected(last_error("open /dev/null"));
  int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  auto cleanup = [&] {
    close_fd(devnull);
    close_fd(out[0]), close_fd(out[1]), close_fd(err[0]), close_fd(err[1]);
    close_fd(report[0]), close_fd(report[1]);
  };
  if ((options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) ||
      (options.pipe_stderr && ::pipe2(err, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
    SysError e = last_error("pipe");
    cleanup();
    return std::unexpected(e);
  }
  const pid_t parent = ::getpid();
  const bool die_with_parent = options.end_with_parent;
  char** const child_env = envp.data();

  pid_t pid = ::fork();
  if (pid < 0) {
    SysError e = last_error("fork");
    cleanup();
    return std::unexpected(e);
  }
  if (pid == 0) {
    auto fail = [&](int code) {
      (void)!::write(report[1], &code, sizeof code);
      ::_exit(127);
    };
    if (die_with_parent) {
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
      if (::getppid() != parent) ::_exit(127);  // the parent died before prctl took effect
    }
    ::setpgid(0, 0);
    // Threads of this program may block signals or ignore SIGPIPE; the
    // tool gets the defaults.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(devnull, 0) < 0) fail(errno);
    if (::dup2(options.pipe_stdout ? out[1] : devnull, 1) < 0) fail(errno);
    if (::dup2(options.pipe_stderr ? err[1] : devnull, 2) < 0) fail(errno);
    // No other descriptor of this program reaches the tool (a stray pipe
    // end would delay another child's end of stream).
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) fail(errno);
    ::execve(program.c_str(), argv.data(), child_env);
    fail(errno);
  }
  // Both sides set the group, so it is in place whichever runs first.
  ::setpgid(pid, pid);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(report[1]);
  close_fd(devnull);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close_fd(out[0]);
    close_fd(err[0]);
    return std::unexpected(error_from_code(child_errno, "spawn " + program));
  }
  impl.pid = pid;
  impl.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  impl.out = reader_of(out[0]);
  impl.err = reader_of(err[0]);
  return {};
}

}  // namespace

std::expected<ChildProcess, SysError> ChildProcess::spawn(const SpawnOptions& options) {
  ChildProcess child;
  child.impl_ = std::make_unique<Impl>();
  Impl& impl = *child.impl_;
  auto r = options.end_with_parent
               ? LongLivedSpawner::instance().run([&] { return spawn_into(options, impl); })
               : spawn_into(options, impl);
  if (!r) {
    child.impl_->pid = -1;  // nothing to kill or reap
    return std::unexpected(r.error());
  }
  return child;
}

std::expected<std::optional<ExitStatus>, SysError> ChildProcess::try_wait() {
  if (!impl_) return std::unexpected(error_from_code(ECHILD, "wait"));
  std::lock_guard lock(impl_->mutex);
  return impl_->poll_status();
}

std::expected<std::optional<ExitStatus>, SysError> ChildProcess::wait_for(
    std::chrono::milliseconds timeout) {
  if (!impl_) return std::unexpected(error_from_code(ECHILD, "wait"));
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(impl_->mutex);
      auto s = impl_->poll_status();
      if (!s || *s) return s;
    }
    if (Clock::now() >= deadline) return std::optional<ExitStatus>{};
    if (impl_->pidfd >= 0) {
      pollfd p{impl_->pidfd, POLLIN, 0};
      if (::poll(&p, 1, poll_timeout_ms(deadline)) < 0 && errno != EINTR)
        return std::unexpected(last_error("poll"));
    } else {
      // Kernels without pidfd: short sleeps.
      std::this_thread::sleep_for(std::min<Clock::duration>(deadline - Clock::now(),
                                                            std::chrono::milliseconds(5)));
    }
  }
}

std::expected<ExitStatus, SysError> ChildProcess::wait() {
  for (;;) {
    auto s = wait_for(std::chrono::hours(1));
    if (!s) return std::unexpected(s.error());
    if (*s) return **s;
  }
}

std::expected<void, SysError> ChildProcess::terminate() {
  if (!impl_) return std::unexpected(error_from_code(ECHILD, "kill"));
  std::lock_guard lock(impl_->mutex);
  if (auto s = impl_->poll_status(); s && *s) return {};
  if (::kill(-impl_->pid, SIGKILL) == 0) return {};
  if (::kill(impl_->pid, SIGKILL) == 0) return {};
  return std::unexpected(last_error("kill"));
}

}  // namespace qv::platform
