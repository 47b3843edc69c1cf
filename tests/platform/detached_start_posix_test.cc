// A program started to outlive this one (the update installer) on Linux:
// it gets the user's environment, not the choices this process made for
// its own libraries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/detached_start.h"
#include "platform/env.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

TEST(DetachedStartPosix, TheInstallerGetsTheUsersEnvironmentButNotTheProgramsOwnChoices) {
  test::ScopedEnv user("QV_TEST_USER_CHOICE", "user");
  set_env_for_this_process("QV_TEST_USER_CHOICE", "program");
  set_env_for_this_process("QV_TEST_OWN_CHOICE", "program");
  test::TempDir tmp;
  const std::string done = (tmp / "done").string();
  ASSERT_EQ(::mkfifo(done.c_str(), 0600), 0);
  const std::string out = (tmp / "env").string();
  ASSERT_TRUE(start_detached("/bin/sh", {"-c", "env > \"$0\"; echo > \"$1\"", out, done}));
  // The stand-in opens the pipe once its record is written.
  const int fd = ::open(done.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char byte;
  EXPECT_EQ(::read(fd, &byte, 1), 1);
  ::close(fd);

  const std::string env = "\n" + test::read_all(tmp / "env");
  EXPECT_NE(env.find("\nQV_TEST_USER_CHOICE=user\n"), std::string::npos);
  EXPECT_EQ(env.find("QV_TEST_OWN_CHOICE"), std::string::npos);
  EXPECT_NE(env.find("\nPATH="), std::string::npos);

  EXPECT_FALSE(start_detached(tmp / "missing-installer", {}));
}

}  // namespace
}  // namespace qv::platform
