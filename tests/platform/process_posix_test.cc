#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"
#include "support/test_child.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;
using Clock = std::chrono::steady_clock;

// A process is gone once it no longer exists or has ended (only its
// zombie is left for init to reap): its pidfd becomes readable then.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  ::close(fd);
  return ready == 1;
}

pid_t first_pid_line(platform::PipeReader& out) {
  std::string text;
  char buf[64];
  while (text.find('\n') == std::string::npos) {
    auto r = out.read(buf, 10s);
    if (!r || r->timed_out || r->bytes == 0) return -1;
    text.append(buf, r->bytes);
  }
  return static_cast<pid_t>(std::stol(text));
}

// A choice made for this process's own libraries (the window's rendering)
// reaches no tool it starts with the inherited environment.
TEST(ProcessPosix, AStartedProgramInheritsTheEnvironmentWithoutThisProcesssOwnChoices) {
  platform::set_env_for_this_process("QV_PROCESS_OWN_CHOICE", "program");
  auto child = ChildProcess::spawn(test::test_child({"env:QV_PROCESS_OWN_CHOICE", "out:|", "env:PATH"}));
  ASSERT_TRUE(child);
  auto cap = platform::capture_output(*child, Clock::now() + 20s, {});
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->out, "<unset>|" + platform::get_env("PATH").value_or("<unset>"));
}

TEST(ProcessPosix, DroppingTheChildKillsItsWholeGroup) {
  platform::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "sleep 30 & echo $!; wait"};
  pid_t grandchild = -1;
  {
    auto child = ChildProcess::spawn(o);
    ASSERT_TRUE(child);
    auto out = child->take_stdout();
    grandchild = first_pid_line(out);
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(::getpgid(grandchild), child->pid());  // own group, led by the child
    EXPECT_NE(::getpgid(grandchild), ::getpgid(0));
  }
  EXPECT_TRUE(gone_within(grandchild, 10s));
}

TEST(ProcessPosix, LongLivedChildDiesWithAKilledParent) {
  auto parent = ChildProcess::spawn(test::test_child({"spawn-sleeper", "sleep:30000"}));
  ASSERT_TRUE(parent);
  auto out = parent->take_stdout();
  pid_t sleeper = first_pid_line(out);
  ASSERT_GT(sleeper, 0);
  // The sleeper has a group of its own, so only the death signal reaches it.
  ASSERT_NE(::getpgid(sleeper), parent->pid());
  ::kill(static_cast<pid_t>(parent->pid()), SIGKILL);
  EXPECT_TRUE(gone_within(sleeper, 10s));
}

TEST(ProcessPosix, LongLivedChildOutlivesTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  std::thread([&] {
    auto o = test::test_child({"sleep:30000"});
    o.end_with_parent = true;
    auto c = ChildProcess::spawn(o);
    ASSERT_TRUE(c);
    child = std::move(*c);
  }).join();
  ASSERT_TRUE(child);
  auto s = child->wait_for(300ms);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->has_value()) << "the child died with its starting thread";
}

TEST(ProcessPosix, NoOtherDescriptorReachesTheChild) {
  int stray[2];
  ASSERT_EQ(::pipe(stray), 0);  // inheritable on purpose
  platform::SpawnOptions o;
  o.program = "/bin/ls";
  o.args = {"/proc/self/fd"};
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child);
  auto cap = platform::capture_output(*child, Clock::now() + 10s, {});
  ::close(stray[0]);
  ::close(stray[1]);
  ASSERT_TRUE(cap);
  // 0-2 and the folder ls itself opened.
  EXPECT_EQ(cap->out, "0\n1\n2\n3\n");
}

}  // namespace
}  // namespace qv
