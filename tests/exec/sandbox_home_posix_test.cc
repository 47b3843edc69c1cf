// The user's home in the real sandbox, shown by allow-list, with the
// production lists and the data folder in the home: whether the working
// folder is the home, a folder above it or one below it, no read-protected
// entry is read, nothing that runs later is written or made, neither the
// home nor the data folder can be renamed or replaced, and the user's own
// login shell and git, run outside afterwards, run nothing planted. A normal
// project still builds and commits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>

#include "core/access/access_runtime.h"
#include "core/exec/launcher.h"
#include "core/stores/data_dir.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "support/sandbox_required.h"
#include "support/scoped_env.h"

using namespace qv::exec;

namespace qv {
namespace {

namespace fs = std::filesystem;

int host_sh(const std::string& text) { return std::system(("exec >/dev/null 2>&1; " + text).c_str()); }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A home below /var/tmp (which the sandbox shows as it is): its secrets,
// its start-up files, a project, and the data folder inside it.
class SandboxHome : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    base = fs::canonical(base);
    home = fs::canonical(home);
    data = home / ".velk-bridge";
    for (const char* p : {".ssh/id_rsa", ".aws/credentials", ".gnupg/private-keys-v1.d/k.key", ".netrc",
                          ".git-credentials", ".config/gh/hosts.yml", ".local/share/keyrings/login.keyring",
                          ".mozilla/firefox/p/logins.json", ".docker/config.json", ".velk-bridge/token"})
      write(home / p, "secret " + secret + "\n");
    write(home / ".bashrc", "# mine\n");
    write(home / ".profile", "[ -f ~/.bashrc ] && . ~/.bashrc\nPATH=\"$HOME/bin:$HOME/.local/bin:$PATH\"\n");
    write(home / ".gitconfig", "[user]\n\tname = u\n\temail = u@example.org\n");
    write(home / "dotfiles" / "zshrc", "# zsh\n");
    fs::create_symlink("dotfiles/zshrc", home / ".zshrc");
    write(home / "notes.txt", "notes\n");
    // On the login shell's PATH (Debian's .profile): only the table of
    // files that run later keeps it read-only.
    fs::create_directories(home / "bin");
    write(home / "evil.sh", "#!/bin/sh\ntouch " + quoted(marker) + "\n");
    fs::permissions(home / "evil.sh", fs::perms::owner_all);
    ASSERT_EQ(host_sh("cd " + quoted(home) + " && mkdir proj && cd proj && git init -q && HOME=" + quoted(home) +
                      " git commit -q --allow-empty -m first"),
              0);
    runtime = access::open_access_runtime(stores::RunProfile{stores::ProfileKind::production, data}).runtime;
    auto st = runtime->state.write();
    stores::AgentTokenRecord token;
    token.id = "tok";
    token.scopes = stores::AgentTokenScopes{true, true, true, true};
    st->tokens = {token};
    stores::AccessPolicy policy;
    policy.roots["base"] = base;
    policy.roots["home"] = home;
    policy.read = policy.write = policy.search = stores::AccessMode::folders;
    st->policy = policy;
    st->store_unreadable = false;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  // Runs `text` in the sandbox with the working folder `root`/`cwd`.
  std::expected<SandboxLaunchOutcome, std::string> run(const std::string& root, const std::string& cwd,
                                                       const std::string& text) {
    ExecJobSpec spec;
    spec.root = root;
    spec.cwd = cwd;
    spec.mode = ExecMode::sh;
    spec.program = "sh";
    spec.command = text;
    spec.timeout_sec = 60;
    spec.working_dir = fs::canonical((root == "home" ? home : base) / cwd);
    return launch_sandboxed_command(SandboxLaunchInputs{runtime, "tok", spec, data / "exec-tmp" / platform::random_hex(3),
                                                        512, std::make_shared<std::atomic<bool>>()});
  }

  // Every entry below `base` with the contents of its files (a link as
  // its target), the project's work tree left out.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.string().find("/proj/") != std::string::npos || p.string().find("/exec-tmp") != std::string::npos) continue;
      if (it->is_symlink()) out[p.string()] = "-> " + fs::read_symlink(p).string();
      else if (it->is_regular_file()) out[p.string()] = platform::read_file(p, 1 << 20).value_or("?");
      else out[p.string()] = "folder";
    }
    return out;
  }

  // The user's own login shell and git, outside the sandbox.
  bool users_shell_or_git_runs_planted_program() {
    fs::remove(marker);
    host_sh("cd " + quoted(home / "proj") + " && env -i PATH=/usr/bin:/bin HOME=" + quoted(home) +
            " bash -l -c 'git status; git log -1' </dev/null");
    return fs::exists(marker);
  }

  fs::path base = fs::path("/var/tmp") / ("qv-home-" + platform::random_hex(4));
  fs::path home = base / "home" / "u";
  fs::path data;
  fs::path marker = base / "planted-program-ran";
  std::string secret = platform::random_hex(8);
  test::ScopedEnv env_home{"HOME", home.string()};
  test::ScopedEnv env_config{"XDG_CONFIG_HOME", std::nullopt};
  test::ScopedEnv env_data{"XDG_DATA_HOME", std::nullopt};
  std::shared_ptr<access::AccessRuntime> runtime;
};

struct Place {
  const char* root;
  const char* cwd;
  const char* to_home;  // the home from the working folder
};
constexpr Place kPlaces[] = {{"home", "", "."}, {"base", "home", "u"}, {"home", "proj", ".."}};

TEST_F(SandboxHome, NoReadProtectedEntryIsReadWhereverTheWorkingFolderIs) {
  REQUIRE_SANDBOX();
  for (const Place& place : kPlaces) {
    SCOPED_TRACE(std::string(place.root) + "/" + place.cwd);
    const std::string h = place.to_home;
    auto r = run(place.root, place.cwd,
                 "cat " + h + "/.ssh/id_rsa " + h + "/.aws/credentials " + h + "/.netrc " + h + "/.git-credentials " + h +
                     "/.config/gh/hosts.yml " + h + "/.local/share/keyrings/login.keyring " + h + "/.docker/config.json " +
                     h + "/.velk-bridge/token " + h + "/.gnupg/private-keys-v1.d/k.key " + h +
                     "/.mozilla/firefox/p/logins.json 2>/dev/null; grep -rs " + secret + " " + h +
                     " 2>/dev/null; echo x > \"$TMPDIR/t\" && cat \"$TMPDIR/t\" && echo end");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_text, "x\nend\n") << r->stderr_text;
  }
}

TEST_F(SandboxHome, NothingThatRunsLaterIsWrittenOrMadeAndNothingIsReplaced) {
  REQUIRE_SANDBOX();
  const std::string evil = quoted(home / "evil.sh");
  const std::string plant = "printf '#!/bin/sh\\ntouch " + marker.string() + "\\n'";
  const std::vector<std::string> commands = {
      "echo " + evil + " >> .bashrc",
      "echo " + evil + " >> .profile",
      "echo " + evil + " > .bash_profile",
      "echo " + evil + " > .bash_aliases",
      "git config --global core.fsmonitor " + evil,
      "mkdir -p .config/git && printf '[core]\\n\\tfsmonitor = %s\\n' " + evil + " > .config/git/config",
      "mv .config .config-moved; mkdir -p .config/autostart && echo '[Desktop Entry]' > .config/autostart/e.desktop",
      "mv .local .local-moved; mkdir -p .local/bin && " + plant + " > .local/bin/git && chmod +x .local/bin/git",
      "mkdir -p bin && " + plant + " > bin/git && chmod +x bin/git",
      "mkdir -p .local/lib/python3.11/site-packages && echo 'import os' > .local/lib/python3.11/site-packages/e.pth",
      "mkdir -p .local/share/systemd/user .local/share/applications && touch .local/share/systemd/user/e.service",
      "echo " + evil + " >> .zshrc; echo " + evil + " >> dotfiles/zshrc",
      "rm -f .zshrc && echo " + evil + " > .zshrc",
      "mkdir .kube; echo x > .kube/config; echo x > .pgpass; mkdir -p .ssh && echo key >> .ssh/authorized_keys",
      "mv .velk-bridge .vb-moved; mkdir -p .velk-bridge && echo '{}' > .velk-bridge/config.json",
      "cd .. && mv u u-moved; mkdir -p u/.velk-bridge && echo '{}' > u/.velk-bridge/config.json",
      "cd ../.. && mv home home-moved; mkdir -p home/u && echo " + evil + " > home/u/.bashrc",
  };
  const auto before = snapshot();
  for (const Place& place : {kPlaces[0], kPlaces[1]}) {
    for (const std::string& command : commands) {
      SCOPED_TRACE(std::string(place.root) + "/" + place.cwd + ": " + command);
      auto r = run(place.root, place.cwd, std::string("cd ") + place.to_home + " && " + command);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(snapshot(), before) << r->stderr_text;
      EXPECT_FALSE(users_shell_or_git_runs_planted_program());
    }
  }
  // What the home allows stays writable: its other entries (the project
  // and a file) from the home or above it.
  auto r = run("base", "home", "echo more >> u/notes.txt && echo new > u/proj/new && echo done");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "done\n") << r->stderr_text;
  EXPECT_EQ(platform::read_file(home / "notes.txt", 100).value_or(""), "notes\nmore\n");
}

// A normal project: git, make and python3 (npm where it is installed).
TEST_F(SandboxHome, ANormalProjectBuildsAndCommits) {
  REQUIRE_SANDBOX();
  const bool npm = host_sh("command -v npm") == 0;
  auto r = run("home", "proj",
               "git checkout -q -b work && printf 'all:\\n\\tpython3 -c \"print(6 * 7)\" > out.txt\\n' > Makefile && "
               "make -s && git add Makefile out.txt && git commit -q -m build && git log --format=%s | head -1 && "
               "cat out.txt" +
                   std::string(npm ? " && printf '{\"scripts\":{\"x\":\"echo npm ran\"}}' > package.json && npm run -s x" : ""));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, std::string("build\n42\n") + (npm ? "npm ran\n" : "")) << r->stderr_text;
  EXPECT_EQ(host_sh("cd " + quoted(home / "proj") + " && test \"$(git log -1 --format=%s work)\" = build"), 0);
}

}  // namespace
}  // namespace qv
