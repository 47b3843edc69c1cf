#include "support/unprivileged.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>

#include "platform/env.h"
#include "platform/process.h"
#endif

namespace qv::test {

#ifdef _WIN32

bool ran_unprivileged(const std::vector<std::filesystem::path>&) { return false; }

#else

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr const char* kChildVariable = "QV_TEST_UNPRIVILEGED_CHILD";

bool hand_to_nobody(const std::filesystem::path& p) {
  if (::lchown(p.c_str(), kNobody, kNoGroup) != 0) return false;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(p, ec); !ec && it != decltype(it){}; it.increment(ec))
    if (::lchown(it->path().c_str(), kNobody, kNoGroup) != 0) return false;
  return !ec;
}

// Inside the child: root's ids given up in the order that keeps none.
void become_nobody(const std::vector<std::filesystem::path>& hand_over) {
  for (const auto& p : hand_over) ASSERT_TRUE(hand_to_nobody(p)) << "cannot hand " << p << " to nobody";
  ASSERT_EQ(::setgroups(0, nullptr), 0);
  ASSERT_EQ(::setresgid(kNoGroup, kNoGroup, kNoGroup), 0);
  ASSERT_EQ(::setresuid(kNobody, kNobody, kNobody), 0);
  ASSERT_NE(::setuid(0), 0) << "root's ids came back";
}

}  // namespace

bool ran_unprivileged(const std::vector<std::filesystem::path>& hand_over) {
  if (platform::get_env(kChildVariable)) {
    become_nobody(hand_over);
    // A failed step above is this test's failure; the body runs anyway
    // and its checks are of no use then, so it is stopped here instead.
    return ::testing::Test::HasFatalFailure();
  }
  if (::geteuid() != 0) return false;

  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  platform::SpawnOptions options;
  options.program = "/proc/self/exe";
  options.args = {"--gtest_filter=" + name};
  // The child writes no report over the parent's (GTEST_OUTPUT) and knows
  // it is the child.
  std::vector<std::string> env;
  for (const auto& [k, v] : platform::environment_entries())
    if (k != "GTEST_OUTPUT" && k != kChildVariable) env.push_back(k + "=" + v);
  env.push_back(std::string(kChildVariable) + "=1");
  options.environment = std::move(env);
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    ADD_FAILURE() << "cannot start the unprivileged run: " << child.error().what;
    return true;
  }
  auto captured = platform::capture_output(*child, std::chrono::steady_clock::now() + std::chrono::minutes(4), {});
  auto status = child->wait();
  const std::string out = captured ? captured->out + captured->err : std::string("(no output)");
  EXPECT_TRUE(status && status->code == 0) << "the run as nobody failed:\n" << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << "the run as nobody did not pass " << name << ":\n"
                                                                 << out;
  return true;
}

#endif

}  // namespace qv::test
