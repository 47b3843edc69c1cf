// Starting a job's process and reading its output: what fails before the
// command runs is a start failure with the system's reason, a start its
// process limit refuses is one too, the command gets a clean start (default
// signal dispositions, none blocked, no descriptor of the program), both
// of its streams are read as they come, and its cgroups go with its result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/sandbox.h"
#include "support/sandbox_required.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// The cgroups of this process's jobs: below its own cgroup in each
// cgroup file system.
// The job cgroups named for run `pid` (by default this one) beside the
// ones this process would make.
std::set<fs::path> job_cgroups(pid_t pid = ::getpid()) {
  std::vector<fs::path> mounts;
  std::istringstream info(read_file("/proc/self/mountinfo", 1 << 20).value_or(""));
  for (std::string line; std::getline(info, line);) {
    std::istringstream f(line);
    std::string id, parent, dev, root, point, word;
    f >> id >> parent >> dev >> root >> point;
    while (f >> word && word != "-") {
    }
    if (f >> word && word.starts_with("cgroup")) mounts.emplace_back(point);
  }
  const std::string prefix = "quorvane-job-" + std::to_string(pid) + "-";
  std::set<fs::path> found;
  std::istringstream own(read_file("/proc/self/cgroup", 1 << 20).value_or(""));
  for (std::string line; std::getline(own, line);) {
    const fs::path rel = fs::path(line.substr(line.find(':', line.find(':') + 1) + 1)).relative_path();
    for (const fs::path& m : mounts) {
      std::error_code ec;
      for (fs::directory_iterator it(m / rel, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix)) found.insert(it->path());
    }
  }
  return found;
}

// Not below /tmp, which the sandbox replaces with an empty one.
class SandboxStart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() / ("sandbox-start-" + random_hex(6));
    fs::create_directories(dir_ / "scratch");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  ContainedCommand command(const fs::path& program, std::vector<std::string> args, bool contained) const {
    ContainedCommand c;
    c.launch = ResolvedLaunch{program, std::move(args), {}};
    c.working_dir = dir_;
    c.scratch_dir = dir_ / "scratch";
    c.environment = {{"PATH", "/usr/bin:/bin"}};
    c.contained = contained;
    c.timeout = std::chrono::seconds(20);
    return c;
  }

  fs::path dir_;
};

TEST_F(SandboxStart, ACommandThatCannotStartIsAStartFailure) {
  const fs::path plain = dir_ / "plain.sh";
  std::ofstream(plain) << "#!/bin/sh\necho ran\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* name;
    fs::path program;
    fs::path working_dir;  // empty: the test's folder
    const char* reason;
  } cases[] = {
      {"missing program", dir_ / "no-such-program", {}, "No such file or directory"},
      {"not executable", plain, {}, "Permission denied"},
      {"a folder", dir_, {}, "Permission denied"},
      {"working folder gone", "/bin/true", dir_ / "gone", "No such file or directory"},
  };
  for (const Case& k : cases) {
    ContainedCommand c = command(k.program, {}, false);
    if (!k.working_dir.empty()) c.working_dir = k.working_dir;
    auto r = run_contained(c);
    ASSERT_FALSE(r) << k.name << ": it ran, exit " << r->exit_code.value_or(-1) << ", " << r->out.bytes;
    EXPECT_EQ(r.error().kind, LaunchError::Kind::os) << k.name;
    EXPECT_NE(r.error().text.find(k.reason), std::string::npos) << k.name << ": " << r.error().text;
  }
  // Starts that failed leave the next one as it was.
  auto ok = run_contained(command("/bin/sh", {"-c", "echo ran"}, false));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->out.bytes, "ran\n");
  EXPECT_EQ(ok->exit_code, 0);
}

TEST_F(SandboxStart, AStartOverTheProcessLimitIsRefused) {
  REQUIRE_SANDBOX();
  SKIP_UNLESS(sandbox_limit_support().processes, "no process limit can be set here");
  ContainedCommand c = command("/bin/true", {}, true);
  c.max_processes = 0;
  auto r = run_contained(c);
  ASSERT_FALSE(r) << "it ran, exit " << r->exit_code.value_or(-1);
  EXPECT_NE(r.error().text.find("Resource temporarily unavailable"), std::string::npos) << r.error().text;
}

// The program's own signal handling and descriptors stop at the command:
// an ignored SIGPIPE would make `yes | head` fail with write errors, a
// handler would run in a child that shares the program's memory, and a
// descriptor opened without close-on-exec (by a library) would leak.
TEST_F(SandboxStart, TheCommandStartsClean) {
  struct sigaction ignore{}, handler{}, old_pipe{}, old_usr1{};
  ignore.sa_handler = SIG_IGN;
  handler.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &old_usr1), 0);
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &old_mask), 0);
  // As a library might open it: inheritable (dup2 clears close-on-exec).
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  const int leaked = 77;
  ASSERT_EQ(::dup2(null_fd, leaked), leaked);
  ::close(null_fd);

  const std::string script = "cat /proc/self/status | grep -E '^Sig(Ign|Cgt|Blk)'; "
                             "ls /proc/self/fd/" + std::to_string(leaked) + " >/dev/null 2>&1 && echo leaked; "
                             "yes | head -n 1";
  const std::string clean = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\nSigCgt:\t0000000000000000\ny\n";
  struct Case {
    const char* name;
    bool contained;
  } cases[] = {{"unsandboxed", false}, {"sandboxed", true}};
  static const bool sandbox_usable = probe_sandbox(dir_ / "probe").usable;
  for (const Case& k : cases) {
    if (k.contained && !sandbox_usable) continue;
    auto r = run_contained(command("/bin/sh", {"-c", script}, k.contained));
    ASSERT_TRUE(r) << k.name << ": " << r.error().text;
    EXPECT_EQ(r->out.bytes, clean) << k.name;
    EXPECT_EQ(r->err.bytes, "") << k.name;
  }

  ::close(leaked);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
}

// The job's thread reads both streams as they come: a command that fills
// one pipe while the other is quiet is never left blocked on it.
TEST_F(SandboxStart, BothStreamsAreReadAsTheyCome) {
  const std::string script = "head -c 100000 /dev/zero | tr '\\0' e >&2; head -c 100000 /dev/zero | tr '\\0' o; "
                             "head -c 100000 /dev/zero | tr '\\0' e >&2; echo end";
  ContainedCommand c = command("/bin/sh", {"-c", script}, false);
  c.output_cap = 150'000;
  c.timeout = std::chrono::seconds(10);
  auto r = run_contained(c);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.bytes, std::string(100'000, 'o') + "end\n");
  EXPECT_EQ(r->err.bytes, std::string(150'000, 'e'));
  EXPECT_FALSE(r->out.truncated);
  EXPECT_TRUE(r->err.truncated);
}

// A job's cgroups stay with its result, so that their removal (which waits
// for the kernel to let go of processes that just ended) comes after the
// answer; releasing the result removes them.
TEST_F(SandboxStart, AJobsCgroupsGoWithItsResult) {
  REQUIRE_SANDBOX();
  SKIP_UNLESS(sandbox_limit_support().tracks_descendants, "no cgroup per job here");
  ContainedCommand c = command("/bin/sh", {"-c", "sleep 0 & echo ran"}, true);
  c.memory_bytes = std::uint64_t{1} << 30;
  c.max_processes = 16;
  auto r = run_contained(c);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->out.bytes, "ran\n");
  EXPECT_FALSE(job_cgroups().empty());
  r = std::unexpected(LaunchError{});
  EXPECT_EQ(job_cgroups(), std::set<fs::path>{});
}

// A run that ended without removing its jobs' cgroups (killed, or gone
// while a job was still ending) leaves them empty beside this run's; the
// next start removes those of runs that are gone, and only those.
TEST_F(SandboxStart, EmptyJobCgroupsOfRunsThatAreGoneAreRemovedAtStart) {
  REQUIRE_SANDBOX();
  SKIP_UNLESS(sandbox_limit_support().tracks_descendants, "no cgroup per job here");
  ContainedCommand c = command("/bin/sh", {"-c", "echo ran"}, true);
  c.memory_bytes = std::uint64_t{1} << 30;
  c.max_processes = 16;
  auto r = run_contained(c);
  ASSERT_TRUE(r) << r.error().text;
  std::set<fs::path> parents;
  for (const fs::path& g : job_cgroups()) parents.insert(g.parent_path());
  r = std::unexpected(LaunchError{});
  ASSERT_FALSE(parents.empty());

  // A run that is gone (a child reaped) and one still going (a child alive).
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const pid_t going = ::fork();
  if (going == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(going, 0);
  for (const fs::path& p : parents) {
    for (pid_t pid : {gone, going, ::getpid()})
      ASSERT_EQ(::mkdir((p / ("quorvane-job-" + std::to_string(pid) + "-a1b2c3")).c_str(), 0755), 0) << p;
    ASSERT_EQ(::mkdir((p / "quorvane-job-unnamed").c_str(), 0755), 0) << p;
  }

  remove_leftovers_of_earlier_runs({});
  EXPECT_EQ(job_cgroups(gone), std::set<fs::path>{}) << "a run that is gone leaves nothing";
  for (const fs::path& p : parents) {
    EXPECT_TRUE(fs::exists(p / "quorvane-job-unnamed")) << "not named for a run: not ours to remove";
    ::rmdir((p / "quorvane-job-unnamed").c_str());
  }
  EXPECT_EQ(job_cgroups(going).size(), parents.size()) << "a run still going keeps its cgroups";
  EXPECT_EQ(job_cgroups().size(), parents.size()) << "this run keeps its own";

  ::kill(going, SIGKILL);
  ::waitpid(going, nullptr, 0);
  for (pid_t pid : {gone, going, ::getpid()})
    for (const fs::path& g : job_cgroups(pid)) ::rmdir(g.c_str());
}

}  // namespace
}  // namespace qv::platform
