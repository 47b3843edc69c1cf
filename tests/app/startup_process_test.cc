// Start-up refusals and the information flags, through the real program:
// each prints its text and exits before creating anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/base/app_context.h"
#include "support/scoped_env.h"

extern char** environ;

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// An exit code of -1 stays when the program could not be spawned at all, which matches none of the
// codes the tests expect.
struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Runs the program to its end and collects its code and both streams. The child gets exactly the
// variables in `env` and inherits none of the test's own. Its output goes to files rather than
// pipes, so a long text cannot block the child while the parent waits.
Outcome run_program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  test::TempDir out;
  const fs::path err_file = out / "stderr", out_file = out / "stdout";
  std::vector<std::string> argv_s = {QV_PROGRAM};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `argv_s`, so that vector must not grow or change between
  // this loop and the spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A copy, because posix_spawn takes pointers to non-const characters and `env` is const.
  std::vector<std::string> env_s = env;
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens these before the program starts. They lie in a directory of their own, so they
  // never count among the entries of the test's home.
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome o;
  if (posix_spawn(&pid, QV_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) return o;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal becomes 128 plus its number, as shells report it: an abort (signal 6) reads
  // as 134 and cannot pass for a refusal's 2.
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after waitpid, when the child has written all it will.
  o.err = test::read_all(err_file);
  o.out = test::read_all(out_file);
  return o;
}

// Each test gets a fresh, empty home, so one entry in it after a run means the program created
// something.
class RefusedStart : public ::testing::Test {
 protected:
  // Without a value the development variable is left out; an empty string still passes it, set to
  // nothing. The tests rely on that difference, and on LANGUAGE being the second entry.
  std::vector<std::string> env(std::optional<std::string> dev_home) const {
    // No display: a start that got as far as the shell would fail there,
    // with another text and code.
    std::vector<std::string> e = {"HOME=" + home.path().string(), "LANGUAGE=en", "LANG=C.UTF-8",
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string()};
    if (dev_home) e.push_back("VELK_CONNECTOR_DEV_HOME=" + *dev_home);
    return e;
  }
  // Counts direct children only, which is enough: a nested file needs a parent folder here.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()));
  }
  test::TempDir home;
};

TEST_F(RefusedStart, UnknownProfileValuesNameTheProfiles) {
  // "DEV" and "Production" show that case matters, and "" that an empty value is refused rather
  // than taken as no profile given.
  for (const std::string value : {"DEV", "Production", "staging", ""}) {
    auto o = run_program({"--profile", value}, env(std::nullopt));
    EXPECT_EQ(o.exit_code, 2) << value;
    EXPECT_EQ(o.err, "Unknown runtime profile \"" + value +
                         "\" (profiles: production, development (or dev), onboarding-qa)\n")
        << value;
    EXPECT_EQ(entries(), 0u) << value;
  }
}

// Without a display: a program that went on to start would fail in the
// shell instead of answering.
TEST_F(RefusedStart, HelpAndVersionPrintAndExitWithoutStarting) {
  const std::string version = "Quorvane " + std::string(kVersionText);
  const std::string about = version + ": lets a remote assistant work on this computer under your control.";
  // The last two rows put a profile before the help flag. With "bogus" the help still wins: code 0
  // and no error text, where the same profile alone would end with 2.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"--version"}, version},
      {{"-V"}, version},
      {{"--help"}, about},
      {{"--profile", "dev", "-h"}, about},
      {{"--profile", "bogus", "--help"}, about},
  };
  for (const auto& c : cases) {
    auto o = run_program(c.args, env(std::nullopt));
    EXPECT_EQ(o.exit_code, 0) << c.args.front() << ": " << o.err;
    // Compares the first line alone. A text without a line break is compared whole, since find
    // then gives npos.
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), c.first_line) << c.args.front();
    EXPECT_EQ(o.err, "") << c.args.front();
    EXPECT_EQ(entries(), 0u) << c.args.front();
  }
  auto help = run_program({"--help"}, env(std::nullopt));
  for (const char* names : {"--profile NAME", "production, development (or dev), onboarding-qa", "--autostart",
                            "--version"})
    EXPECT_NE(help.out.find(names), std::string::npos) << names;
}

TEST_F(RefusedStart, DevelopmentHomeTouchingProductionOrEmpty) {
  const std::string production = (home / ".velk-bridge").string();
  // In turn: the production directory itself, the same with a trailing slash, a folder inside it,
  // the parent that contains it, and an empty value. All five must give the same refusal.
  for (const std::string& dev : {production, production + "/", production + "/inner", home.path().string(),
                                 std::string()}) {
    auto o = run_program({"--profile", "dev"}, env(dev));
    EXPECT_EQ(o.exit_code, 2) << "'" << dev << "'";
    EXPECT_EQ(o.err, "The development data directory cannot point at the production directory\n") << dev;
    EXPECT_EQ(entries(), 0u) << dev;
  }
  // The same refusal in the user's language.
  auto e = env(production);
  e.push_back("LANGUAGE=ja");
  // Drops the LANGUAGE=en that env() put second, so the appended Japanese entry is the only one.
  // With both present the result would depend on which one the lookup finds first.
  e.erase(e.begin() + 1);
  auto o = run_program({"--profile", "onboarding-qa"}, e);
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.err, "開発用データディレクトリを本番ディレクトリに向けることはできません\n");
}

TEST_F(RefusedStart, ASiblingWithALongerNameIsNoCollision) {
  // Accepted by the profile rules; without a display the shell then fails,
  // which shows the start went past the refusals.
  auto o = run_program({"--profile", "dev"}, env((home / ".velk-bridge-dev").string()));
  // Code 1 is the shell's failure, as against 2 for a refused profile.
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_NE(o.err.find("Desktop app initialization failed"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace qv::app
