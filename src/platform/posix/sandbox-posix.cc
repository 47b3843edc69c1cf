// Agent commands on Linux: bubblewrap for containment, a cgroup per job
// (else resource limits) for memory and process count, a session and
// process group of their own, and a pidfd to wait with a time-out while the
// job's thread reads both streams, keeping at most the cap of each.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/error.h"
#include "platform/executable.h"
#include "platform/posix/abstract_sockets-posix.h"
#include "platform/posix/child_start-posix.h"
#include "platform/posix/git_metadata-posix.h"
#include "platform/posix/sandbox_view-posix.h"
#include "platform/posix/socket_filter-posix.h"
#include "platform/random.h"
#include "platform/sandbox.h"
#include "platform/fs.h"

namespace qv::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

LaunchError os_error(const char* what) { return LaunchError{LaunchError::Kind::os, last_error(what).message()}; }

std::optional<fs::path> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // An empty entry would mean the current folder: never searched.
    if (!entry.empty() && entry.front() == '/') {
      fs::path candidate = fs::path(std::string(entry)) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> bubblewrap_path() {
  static const std::optional<fs::path> found = [] () -> std::optional<fs::path> {
    for (const char* p : {"/usr/bin/bwrap", "/bin/bwrap", "/usr/local/bin/bwrap"})
      if (is_executable_file(p)) return fs::path(p);
    return std::nullopt;
  }();
  return found;
}

// ---------------------------------------------------------------- cgroups

std::string read_small_file(const fs::path& p) {
  auto text = read_file(p, 1 << 20);
  return text ? std::move(*text) : std::string();
}

bool write_small_file(const fs::path& p, std::string_view text) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

struct CgroupPlaces {
  std::optional<fs::path> v2;         // our own cgroup in the unified hierarchy
  std::optional<fs::path> v1_memory;  // our cgroup in the memory hierarchy
  std::optional<fs::path> v1_pids;
};

// A job's cgroups are named for the run (its pid) that made them, so that
// a later run can tell the ones left by a run that is gone.
constexpr std::string_view kJobCgroupPrefix = "quorvane-job-";

// Where this process sits in each hierarchy, from /proc/self/mountinfo and
// /proc/self/cgroup. Read once.
const CgroupPlaces& cgroup_places() {
  static const CgroupPlaces places = [] {
    CgroupPlaces out;
    std::optional<fs::path> unified, memory, pids;
    std::istringstream mounts(read_small_file("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
      // id parent major:minor root mount-point options... - type source super-options
      std::istringstream f(line);
      std::string id, parent, dev, root, point, options;
      f >> id >> parent >> dev >> root >> point >> options;
      std::string word;
      while (f >> word && word != "-") {
      }
      std::string type, source, super;
      f >> type >> source >> super;
      if (type == "cgroup2" && !unified) unified = point;
      if (type == "cgroup") {
        std::istringstream opts(super);
        for (std::string o; std::getline(opts, o, ',');) {
          if (o == "memory" && !memory) memory = point;
          if (o == "pids" && !pids) pids = point;
        }
      }
    }
    std::istringstream groups(read_small_file("/proc/self/cgroup"));
    for (std::string line; std::getline(groups, line);) {
      const auto a = line.find(':'), b = line.find(':', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      const std::string controllers = line.substr(a + 1, b - a - 1);
      std::string rel = line.substr(b + 1);
      while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
      auto under = [&](const std::optional<fs::path>& mount) { return *mount / rel; };
      if (controllers.empty() && unified) out.v2 = under(unified);
      std::istringstream list(controllers);
      for (std::string c; std::getline(list, c, ',');) {
        if (c == "memory" && memory) out.v1_memory = under(memory);
        if (c == "pids" && pids) out.v1_pids = under(pids);
      }
    }
    return out;
  }();
  return places;
}

// The cgroups of one job: created before the start, entered by the child
// before it runs anything, emptied and removed at the end.
//
// A write of a pid to a cgroup.procs file takes the kernel's cgroup-wide
// migration lock for writing, which waits for an RCU grace period unless
// another migration just did (some 20 to 90 ms for a command that comes
// alone, on a busy machine). Neither road here takes it: the unified
// hierarchy's cgroup is entered at the clone itself (CLONE_INTO_CGROUP),
// and the child, one thread then, moves that thread into each v1 cgroup
// by writing "0" (itself) to its `tasks` file; what it starts is born
// there.
class JobCgroup {
 public:
  // Without limits the job still gets a cgroup when one can be had, to find
  // the processes that left the process group: the unified hierarchy's
  // (no controller needed), else a pids cgroup without maximum.
  JobCgroup(std::optional<std::uint64_t> memory_bytes, std::optional<std::uint32_t> max_processes) {
    const std::string name = std::string(kJobCgroupPrefix) + std::to_string(::getpid()) + "-" + random_hex(6);
    const CgroupPlaces& places = cgroup_places();
    if (places.v2) {
      fs::path dir = *places.v2 / name;
      if (::mkdir(dir.c_str(), 0755) == 0) {
        const std::string controllers = read_small_file(dir / "cgroup.controllers");
        const bool has_memory = controllers.find("memory") != std::string::npos;
        const bool has_pids = controllers.find("pids") != std::string::npos;
        if (memory_bytes && has_memory && write_small_file(dir / "memory.max", std::to_string(*memory_bytes))) {
          write_small_file(dir / "memory.swap.max", "0");
          memory_ = true;
        }
        if (has_pids && write_small_file(dir / "pids.max", max_processes ? std::to_string(*max_processes) : "max"))
          pids_ = true;
        v2_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Without its controllers it still tracks the job (cgroup.procs,
        // cgroup.kill): kept when nothing is to be limited, or beside the
        // v1 limits below.
        if (v2_fd_ >= 0) {
          dirs_.push_back(dir);
          v2_procs_fd_ = ::open((dir / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        } else {
          memory_ = pids_ = false;
          ::rmdir(dir.c_str());
        }
      }
    }
    if (memory_bytes && !memory_ && places.v1_memory) {
      fs::path dir = *places.v1_memory / name;
      if (::mkdir(dir.c_str(), 0755) == 0) {
        if (write_small_file(dir / "memory.limit_in_bytes", std::to_string(*memory_bytes))) {
          write_small_file(dir / "memory.memsw.limit_in_bytes", std::to_string(*memory_bytes));
          dirs_.push_back(dir);
          open_tasks(dir);
          memory_ = true;
        } else {
          ::rmdir(dir.c_str());
        }
      }
    }
    const bool tracked_by_v2 = v2_fd_ >= 0 && !max_processes;
    if (!pids_ && !tracked_by_v2 && places.v1_pids) {
      fs::path dir = *places.v1_pids / name;
      if (::mkdir(dir.c_str(), 0755) == 0) {
        if (write_small_file(dir / "pids.max", max_processes ? std::to_string(*max_processes) : "max")) {
          dirs_.push_back(dir);
          open_tasks(dir);
          pids_ = true;
        } else {
          ::rmdir(dir.c_str());
        }
      }
    }
  }
  JobCgroup(const JobCgroup&) = delete;
  JobCgroup& operator=(const JobCgroup&) = delete;
  ~JobCgroup() { remove(); }

  bool limits_memory() const { return memory_; }
  // A pids cgroup holds the job (with the maximum asked for, if any).
  bool holds_processes() const { return pids_; }
  // Every process of the job is found at its end.
  bool tracks_processes() const { return pids_ || v2_fd_ >= 0; }
  // The unified hierarchy's cgroup, for CLONE_INTO_CGROUP; -1 without one.
  int clone_into() const { return v2_fd_; }
  // What the child writes itself into, opened ahead: the v1 cgroups'
  // `tasks`, and the unified one's cgroup.procs (-1: none) when the clone
  // could not enter it.
  const std::vector<int>& v1_tasks_fds() const { return v1_tasks_fds_; }
  int v2_procs_fd() const { return v2_procs_fd_; }

  // Kills every process in the job's cgroups until none is left in them.
  // False when a cgroup still held processes after the kills (a second).
  bool end_processes() {
    bool emptied = true;
    for (const auto& d : dirs_)
      if (!kill_until(d, [&] { return !kill_listed(d); })) emptied = false;
    return emptied;
  }

  // Removes the cgroups, killing what is (still or again) in them. A
  // process that has just ended (bubblewrap's own children as it exits)
  // keeps its cgroup busy a moment after it left cgroup.procs.
  void remove() {
    for (const auto& d : dirs_) {
      // Removed, or gone already, or not ours to remove.
      kill_until(d, [&] { return !kill_listed(d) && (::rmdir(d.c_str()) == 0 || errno != EBUSY); });
    }
    dirs_.clear();
    close_fd(v2_fd_);
    close_fd(v2_procs_fd_);
    for (int& fd : v1_tasks_fds_) close_fd(fd);
    v1_tasks_fds_.clear();
  }

 private:
  // Asks the kernel to kill the cgroup `dir` holds, then tries `done`
  // until it holds, for a second at most: the waits between tries start
  // short and grow. False when it never held.
  template <typename Done>
  static bool kill_until(const fs::path& dir, Done done) {
    write_small_file(dir / "cgroup.kill", "1");
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    auto pause = std::chrono::microseconds(50);
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
    return true;
  }

  // SIGKILL to every process cgroup.procs lists; false when it lists none.
  static bool kill_listed(const fs::path& dir) {
    std::istringstream procs(read_small_file(dir / "cgroup.procs"));
    bool any = false;
    for (long pid; procs >> pid;) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      any = true;
    }
    return any;
  }

  void open_tasks(const fs::path& dir) {
    if (const int fd = ::open((dir / "tasks").c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) v1_tasks_fds_.push_back(fd);
    else v1_tasks_fds_.push_back(-1);
  }

  std::vector<fs::path> dirs_;
  int v2_fd_ = -1;
  int v2_procs_fd_ = -1;
  std::vector<int> v1_tasks_fds_;
  bool memory_ = false;
  bool pids_ = false;
};

// The number of processes of this user now: the base that a fallback
// RLIMIT_NPROC adds the job's allowance to (the limit counts every process
// of the user, not only the job's).
std::uint64_t processes_of_this_user() {
  const uid_t uid = ::getuid();
  std::uint64_t n = 0;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      struct stat st{};
      if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && st.st_uid == uid) ++n;
    }
    ::closedir(d);
  }
  return n;
}

// ---------------------------------------------------------------- output

// How long the job's output is still read, once the job has been ended,
// for its pipes to reach their end: a pipe still open after that is held
// by a process of the job that is still running.
constexpr auto kPipeEndGrace = std::chrono::seconds(2);
// At most this many reads of a stream after the end, so that a process
// that escaped the kill cannot keep the job writing forever.
constexpr int kReadsAfterEnd = 256;

// One of the job's two output pipes, read into its capture on the job's
// own thread (no reader threads: each would cost a thread's start on every
// command).
struct OutputPipe {
  int fd = -1;
  CapturedStream* into = nullptr;
  bool ended = false;     // reached its end (or failed)
  bool given_up = false;  // still open after the job's end, past the bound
  int reads_after_end = 0;

  bool open() const { return !ended && !given_up; }

  // One read of what is there, keeping the first `cap` bytes.
  void read_some(std::size_t cap) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN) ended = true;
      return;
    }
    if (n == 0) {
      ended = true;
      return;
    }
    const std::size_t held = into->bytes.size();
    const std::size_t take = held >= cap ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), cap - held);
    into->bytes.append(buf, take);
    if (take < static_cast<std::size_t>(n)) into->truncated = true;
  }
};

// Waits up to `wait` for the pipes not yet ended and `extra_fd` (when >= 0),
// reads what the pipes have, and says whether `extra_fd` became readable.
bool poll_output(OutputPipe (&pipes)[2], int extra_fd, std::chrono::milliseconds wait, std::size_t cap,
                 bool after_end) {
  pollfd p[3];
  OutputPipe* of[3] = {nullptr, nullptr, nullptr};
  nfds_t n = 0;
  if (extra_fd >= 0) p[n++] = pollfd{extra_fd, POLLIN, 0};
  for (OutputPipe& o : pipes)
    if (o.open()) {
      of[n] = &o;
      p[n++] = pollfd{o.fd, POLLIN, 0};
    }
  if (n == 0) return false;
  if (::poll(p, n, static_cast<int>(wait.count())) <= 0) return false;
  bool extra = false;
  for (nfds_t i = 0; i < n; ++i) {
    if (p[i].revents == 0) continue;
    if (!of[i]) {
      extra = true;
      continue;
    }
    if (after_end && ++of[i]->reads_after_end > kReadsAfterEnd) {
      of[i]->given_up = true;
      continue;
    }
    of[i]->read_some(cap);
  }
  return extra;
}

// Once the job has been ended: what is left in the pipes, until both end,
// the grace time passes or a stream's reads run out. True when both ended.
bool drain_after_end(OutputPipe (&pipes)[2], std::size_t cap) {
  const auto give_up = Clock::now() + kPipeEndGrace;
  while (pipes[0].open() || pipes[1].open()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
    if (left.count() <= 0) break;
    poll_output(pipes, -1, std::min<std::chrono::milliseconds>(left + std::chrono::milliseconds(1),
                                                               std::chrono::milliseconds(50)),
                cap, true);
  }
  return pipes[0].ended && pipes[1].ended;
}

// ---------------------------------------------------------------- bubblewrap

// Bubblewrap's arguments, its status (the sandbox's set-up) going to
// descriptor 3.
std::vector<std::string> bubblewrap_args(const ContainedCommand& c, const GitPins& pins) {
  std::vector<std::string> a = {"--json-status-fd", "3", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"};
  std::vector<std::string> view = sandbox_view_args(c, pins);
  a.insert(a.end(), std::make_move_iterator(view.begin()), std::make_move_iterator(view.end()));
  a.insert(a.end(), {"--unshare-all", "--share-net", "--die-with-parent", "--new-session", "--cap-drop", "ALL",
                     "--chdir", c.working_dir.string(), "--", c.launch.program.string()});
  a.insert(a.end(), c.launch.args.begin(), c.launch.args.end());
  return a;
}

struct Started {
  pid_t pid = -1;
  int pidfd = -1;
  int out = -1;
  int err = -1;
  int status = -1;  // bubblewrap's JSON status stream
};

// Bubblewrap's status lines once it has ended: "child-pid" appears when the
// command itself was started.
bool bubblewrap_started_child(int fd) {
  std::string text;
  char buf[1024];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text.find("\"child-pid\"") != std::string::npos;
}

std::expected<Started, LaunchError> start_child(const ContainedCommand& c, const JobCgroup& cgroup,
                                               const GitPins& pins) {
  fs::path program = c.launch.program;
  std::vector<std::string> args = c.launch.args;
  const sock_fprog* socket_filter = nullptr;
  if (c.contained) {
    auto bwrap = bubblewrap_path();
    if (!bwrap) return std::unexpected(LaunchError{LaunchError::Kind::not_found, "bubblewrap (bwrap) is not installed"});
    // Without the filter a command could reach the display, the buses and
    // every socket file it can see: no sandbox rather than a weaker one.
    auto filter = unix_socket_filter();
    if (!filter)
      return std::unexpected(LaunchError{LaunchError::Kind::not_found,
                                         "sandboxed commands cannot be kept from Unix sockets: " + filter.error()});
    socket_filter = *filter;
    program = *bwrap;
    args = bubblewrap_args(c, pins);
  }
  // Everything the child uses is prepared before the clone.
  std::string program_text = program.string();
  std::vector<char*> argv{program_text.data()};
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (const auto& [k, v] : c.environment) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = c.working_dir.string();

  rlimit nproc{RLIM_INFINITY, RLIM_INFINITY}, data{RLIM_INFINITY, RLIM_INFINITY};
  const bool set_nproc = c.max_processes && !cgroup.holds_processes();
  const bool set_data = c.memory_bytes && !cgroup.limits_memory();
  if (set_nproc) nproc.rlim_cur = nproc.rlim_max = processes_of_this_user() + *c.max_processes;
  if (set_data) data.rlim_cur = data.rlim_max = *c.memory_bytes;

  int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {out, err, status}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      (c.contained && ::pipe2(status, O_CLOEXEC) != 0)) {
    auto e = os_error("pipe");
    close_all();
    return std::unexpected(e);
  }
  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) {
    auto e = os_error("open /dev/null");
    close_all();
    return std::unexpected(e);
  }
  ChildPlan plan;
  plan.program = program_text.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.working_dir = cwd.c_str();
  plan.stdin_fd = null_in;
  plan.stdout_fd = out[1];
  plan.stderr_fd = err[1];
  plan.fd3 = status[1];
  plan.cgroup_procs_fd = cgroup.v2_procs_fd();
  plan.tasks_fds = cgroup.v1_tasks_fds().data();
  plan.tasks_count = cgroup.v1_tasks_fds().size();
  plan.nproc = set_nproc ? &nproc : nullptr;
  plan.data = set_data ? &data : nullptr;
  plan.socket_filter = socket_filter;
  // A second layer where the kernel has it (Linux 6.12).
  plan.scope_abstract_sockets = c.contained && abstract_socket_scope_available();
  auto child = start_child_process(plan, cgroup.clone_into());
  close_fd(null_in);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(status[1]);
  if (!child) {
    close_all();
    return std::unexpected(LaunchError{LaunchError::Kind::os, error_from_code(child.error().code, child.error().what).message()});
  }
  Started s;
  s.pid = *child;
  s.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *child, 0));
  s.out = out[0];
  s.err = err[0];
  s.status = status[0];
  return s;
}

std::optional<int> exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

}  // namespace

std::expected<ResolvedLaunch, LaunchError> resolve_launch(LaunchShell shell, const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const std::string& command) {
  auto not_found = [](const std::string& name) {
    return std::unexpected(LaunchError{LaunchError::Kind::not_found, "program not found in PATH: " + name});
  };
  switch (shell) {
    case LaunchShell::sh:
      return ResolvedLaunch{"/bin/sh", {"-c", command}, {}};
    case LaunchShell::bash:
    case LaunchShell::zsh: {
      const std::string name = shell == LaunchShell::bash ? "bash" : "zsh";
      auto found = find_in_path(name);
      if (!found) return not_found(name);
      return ResolvedLaunch{*found, {"-c", command}, {}};
    }
    case LaunchShell::powershell:
    case LaunchShell::cmd:
      return std::unexpected(LaunchError{LaunchError::Kind::invalid_input, "unsupported shell mode on Linux"});
    case LaunchShell::none:
      break;
  }
  if (program.empty() || program.find('/') != std::string::npos) return not_found(program);
  auto found = find_in_path(program);
  if (!found) return not_found(program);
  return ResolvedLaunch{*found, args, {}};
}

// Waits at most `limit` for the started process to end and reaps it.
bool reap_within(const Started& s, int& status, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const pid_t r = ::waitpid(s.pid, &status, WNOHANG);
    if (r == s.pid || (r < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    if (s.pidfd >= 0) {
      pollfd p{s.pidfd, POLLIN, 0};
      ::poll(&p, 1, 50);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

std::expected<ContainedResult, LaunchError> run_contained(const ContainedCommand& c) {
  auto cancelled = [&] { return c.cancel && c.cancel->load(); };
  // Shared with the result, which removes it when released.
  auto cgroup = std::make_shared<JobCgroup>(c.contained ? c.memory_bytes : std::nullopt,
                                            c.contained ? c.max_processes : std::nullopt);
  const bool guard_git = c.contained && c.writable_working_dir;
  // Opened before anything of the job runs, closed after its check.
  std::optional<GitChangeWindow> git_window;
  if (guard_git) git_window.emplace();
  const GitPins pins = guard_git ? find_git_pins(c.working_dir) : GitPins{};
  auto started = start_child(c, *cgroup, pins);
  if (!started) return std::unexpected(started.error());

  ContainedResult result;
  OutputPipe pipes[2] = {{started->out, &result.out}, {started->err, &result.err}};
  const auto deadline = Clock::now() + c.timeout;
  int status = 0;
  bool ended = false;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    // Woken by output, by the end (the pidfd) or after 50 ms for the
    // cancel flag and the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    const auto wait = std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(50));
    const bool end_seen = poll_output(pipes, started->pidfd, wait, c.output_cap, false);
    if (started->pidfd < 0 && !pipes[0].open() && !pipes[1].open()) std::this_thread::sleep_for(wait);
    if (end_seen || started->pidfd < 0) {
      if (::waitpid(started->pid, &status, WNOHANG) == started->pid) {
        ended = true;
        break;
      }
    }
    if (cancelled()) {
      result.cancelled = true;
      break;
    }
  }
  // Whatever ended the wait, nothing of the job outlives it: the process
  // group (an uncontained command and bubblewrap itself; the sandbox's pid
  // namespace dies with bubblewrap) and everything left in its cgroups.
  // What could not be ended is reported, never taken for done.
  std::vector<std::string> not_stopped;
  if (::kill(-started->pid, SIGKILL) != 0 && errno != ESRCH)
    not_stopped.push_back("the process group could not be killed: " + error_from_code(errno, "kill").message());
  if (!ended) {
    if (::kill(started->pid, SIGKILL) != 0 && errno != ESRCH)
      not_stopped.push_back("the command could not be killed: " + error_from_code(errno, "kill").message());
    if (!reap_within(*started, status, std::chrono::seconds(5))) {
      not_stopped.push_back("the command did not end within 5 s of being killed");
      // Reaped whenever it ends, so that it leaves no zombie behind.
      std::thread([pid = started->pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  if (!cgroup->end_processes()) not_stopped.push_back("processes of the job were still running after they were killed");
  close_fd(started->pidfd);
  // A descendant that left the process group may still hold a pipe open:
  // what is there is taken until the pipe ends or the grace time.
  if (!drain_after_end(pipes, c.output_cap))
    not_stopped.push_back("a process of the command still holds its output open after the job ended");
  if (!not_stopped.empty()) {
    std::string why;
    for (const auto& w : not_stopped) why += (why.empty() ? "" : "; ") + w;
    result.stop_failure = std::move(why);
  }
  ::close(started->out);
  ::close(started->err);
  if (started->status >= 0) {
    const bool child_ran = bubblewrap_started_child(started->status);
    ::close(started->status);
    if (ended && !child_ran) {
      // Bubblewrap could not set the sandbox up; its complaint is the error.
      std::string why = result.err.bytes.substr(0, 500);
      while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
      return std::unexpected(LaunchError{LaunchError::Kind::os, why.empty() ? "bubblewrap failed" : why});
    }
  }
  if (ended) result.exit_code = exit_code_of(status);
  result.remains = std::move(cgroup);
  if (guard_git) {
    // Every process of the job is gone: what it left stays as it is now.
    GitCheck check = quarantine_new_git_metadata(c.working_dir, c.scratch_dir, pins, *git_window);
    result.git_quarantined = std::move(check.moved);
    result.git_unchecked = std::move(check.unchecked);
  }
  return result;
}

std::vector<std::string> bubblewrap_command_line(const ContainedCommand& c) {
  auto bwrap = bubblewrap_path();
  if (!bwrap) return {};
  const GitPins pins = c.writable_working_dir ? find_git_pins(c.working_dir) : GitPins{};
  std::vector<std::string> line = bubblewrap_args(c, pins);
  line.insert(line.begin(), bwrap->string());
  return line;
}

SandboxBackend native_sandbox_backend() { return SandboxBackend::linux_bubblewrap; }

SandboxProbe probe_sandbox(const fs::path& scratch_dir) {
  if (!bubblewrap_path()) return SandboxProbe{SandboxBackend::linux_bubblewrap, false, "bubblewrap (bwrap) is not installed"};
  // The check's folders may lie where commands see only an empty folder of
  // the sandbox's own (a data folder below /tmp): then they are shown to
  // its jobs, read-only as every other folder, so that the check sees what
  // its jobs do there rather than passing for want of looking.
  const std::optional<std::string> place = private_place_holding(scratch_dir);
  SandboxProbe probe = probe_containment(SandboxBackend::linux_bubblewrap, scratch_dir, [&](const ContainedCommand& c) {
    if (!place) return run_contained(c);
    ContainedCommand shown = c;
    shown.shown.push_back(scratch_dir);
    return run_contained(shown);
  });
  if (place)
    probe.note = "the check's folders lie below " + *place +
                 ", which commands see as an empty folder of their own: they were shown to the check's jobs";
  return probe;
}

// bubblewrap leaves nothing on the disk behind a job; a run that ended
// early may leave its jobs' cgroups.
void remove_leftovers_of_earlier_runs(const fs::path&) {
  const CgroupPlaces& places = cgroup_places();
  for (const auto& parent : {places.v2, places.v1_memory, places.v1_pids}) {
    if (!parent) continue;
    DIR* dir = ::opendir(parent->c_str());
    if (!dir) continue;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (!name.starts_with(kJobCgroupPrefix)) continue;
      // quorvane-job-<pid of the run>-<random>
      const std::string_view rest = name.substr(kJobCgroupPrefix.size());
      pid_t pid = 0;
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
      if (ec != std::errc{} || end == rest.data() + rest.size() || *end != '-' || pid <= 0 || pid == ::getpid())
        continue;
      // A run still going (this profile's other instance, or another
      // profile's) removes its own.
      if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
      ::rmdir((*parent / std::string(name)).c_str());
    }
    ::closedir(dir);
  }
}

SandboxLimitSupport sandbox_limit_support() {
  JobCgroup probe(std::uint64_t{1} << 30, 16);
  return SandboxLimitSupport{probe.holds_processes() || ::getuid() != 0, true, probe.tracks_processes()};
}

std::uint64_t default_exec_memory_limit() {
  struct sysinfo info{};
  if (::sysinfo(&info) != 0) return exec_memory_limit_for_total(0);
  return exec_memory_limit_for_total(static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
}

std::optional<std::string> decode_with_console_code_pages(const std::string&) { return std::nullopt; }

}  // namespace qv::platform
