// What a command in the real sandbox must not leave behind or reach: git
// metadata that runs a program at the user's next git command outside the
// sandbox, any Unix socket of the host (the display, the buses, docker,
// agents), and the secrets of the read-protected list, in the development
// profile too.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

#include "core/access/access_runtime.h"
#include "core/exec/launcher.h"
#include "platform/fs.h"
#include "platform/posix/git_metadata-posix.h"
#include "platform/random.h"
#include "support/exec_fixture.h"
#include "platform/process.h"
#include "support/sandbox_required.h"
#include "support/scoped_env.h"
#include "support/test_child.h"

using namespace qv::exec;

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExecFixture;


// Runs a shell command outside the sandbox, as the user would; its exit code.
int host_sh(const std::string& text) { return std::system(("exec >/dev/null 2>&1; " + text).c_str()); }

class SandboxEscape : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = fs::canonical(fx.files());
    marker = fx.home() / "planted-program-ran";
    // The program a hostile command plants: it leaves a mark when git runs it.
    std::ofstream(repo / "evil.sh") << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    fs::permissions(repo / "evil.sh", fs::perms::owner_all);
    ASSERT_EQ(host_sh("cd '" + repo.string() + "' && git init -q && " + kIdentity +
                      " commit -q --allow-empty -m first"),
              0);
  }

  std::expected<SandboxLaunchOutcome, std::string> run(const std::string& text) {
    ExecJobSpec spec;
    spec.root = "files";
    spec.mode = ExecMode::sh;
    spec.program = "sh";
    spec.command = text;
    spec.timeout_sec = 60;
    spec.working_dir = repo;
    return launch_sandboxed_command(SandboxLaunchInputs{fx.runtime, "tok-agent", spec,
                                                        fx.home() / "exec-tmp" / platform::random_hex(3), 512,
                                                        std::make_shared<std::atomic<bool>>()});
  }

  // The user's own git, outside the sandbox, in `dir` below the repository.
  bool users_git_runs_planted_program(const std::string& dir, const std::string& git_args) {
    fs::remove(marker);
    host_sh("cd '" + (repo / dir).string() + "' && HOME='" + fx.home().string() + "' " + kIdentity + " " + git_args);
    return fs::exists(marker);
  }

  static constexpr const char* kIdentity = "git -c user.name=u -c user.email=u@example.org";
  ExecFixture fx;
  fs::path repo;
  fs::path marker;
};

TEST_F(SandboxEscape, GitMetadataLeftByACommandRunsNothingForTheUser) {
  REQUIRE_SANDBOX();
  // A submodule's folder inside the user's .git, and a disabled hook.
  ASSERT_EQ(host_sh("cd '" + repo.string() + "' && mkdir -p .git/modules && git init -q --separate-git-dir=\"$PWD/.git/modules/lib\" lib && " +
                    kIdentity + " -C lib commit -q --allow-empty -m first"),
            0);
  std::ofstream(repo / ".git" / "hooks" / "post-commit") << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  // A repository of its own inside the working folder, and one of the
  // user's outside it whose fsmonitor is a program of its work tree.
  ASSERT_EQ(host_sh("cd '" + repo.string() + "' && mkdir -p vendor/lib && git init -q vendor/lib"), 0);
  const fs::path other = fx.home() / "other";
  ASSERT_EQ(host_sh("git init -q '" + other.string() + "' && git -C '" + other.string() +
                    "' config core.fsmonitor ./fsmonitor.sh"),
            0);
  const std::string link_to_other = "mkdir o && cp evil.sh o/fsmonitor.sh && printf 'gitdir: " +
                                    (other / ".git").string() + "\\n' > o/.git";
  struct Case {
    const char* name;
    std::string command;  // in the sandbox, in the repository
    const char* dir;      // where the user runs git afterwards
    const char* git_args;
    bool moved_aside;  // something was moved aside (else the command was refused)
  };
  const Case cases[] = {
      {"swap .git for a copy with a planted key",
       "cp -a .git .git-new && git --git-dir=.git-new config core.fsmonitor \"$PWD/evil.sh\" && "
       "mv .git .git-old && mv .git-new .git",
       ".", "status", true},
      {"a nested repository replaced by renaming its folder",
       "mv vendor/lib vendor/lib-old && git init -q vendor/lib && git -C vendor/lib config core.fsmonitor \"$PWD/evil.sh\"",
       "vendor/lib", "status", true},
      {"git init with a planted key", "mkdir sub && cd sub && git init -q && git config core.fsmonitor \"$PWD/../evil.sh\"",
       "sub", "status", true},
      {"a repository behind a .git link file",
       "mkdir .cache && git init -q --separate-git-dir=\"$PWD/.cache/gd\" w && git -C w config core.pager \"$PWD/evil.sh\"", "w",
       "-p log", true},
      {"a new submodule folder in the user's .git",
       "git init -q --separate-git-dir=\"$PWD/.git/modules/m\" m && git -C m config diff.external \"$PWD/evil.sh\" "
       "&& echo x > m/f && git -C m add f",
       "m", "diff --cached HEAD 2>/dev/null; git diff --staged", true},
      {"a hook in the existing submodule", "cp evil.sh .git/modules/lib/hooks/post-commit", "lib",
       "commit -q --allow-empty -m x", false},
      {"a hook made executable", "chmod +x .git/hooks/post-commit", ".", "commit -q --allow-empty -m x", false},
      {"a hook in a repository it made", "git init -q h && cp evil.sh h/.git/hooks/post-commit", "h",
       "commit -q --allow-empty -m x", true},
      {"a link file to the user's repository elsewhere", link_to_other, "o", "status", true},
      {"an alias that runs a shell in a repository it made",
       "git init -q a && git -C a config alias.st \"!$PWD/evil.sh\"", "a", "st", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.command);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(users_git_runs_planted_program(c.dir, c.git_args)) << r->stderr_text;
    EXPECT_EQ(!r->git_quarantined.empty(), c.moved_aside) << r->stderr_text;
    EXPECT_TRUE(r->git_unchecked.empty());

    // Nothing of it is lost: what was moved aside is beside its old place.
    for (const auto& item : r->git_quarantined) {
      EXPECT_FALSE(item.moved_to.empty()) << item.path;
      EXPECT_TRUE(fs::exists(fs::symlink_status(repo / item.moved_to))) << item.moved_to;
      EXPECT_FALSE(fs::exists(fs::symlink_status(repo / item.path))) << item.path;
    }
  }
  // The user's repository is still the one it was.
  EXPECT_EQ(host_sh("cd '" + repo.string() + "' && test \"$(git log --format=%s | tail -1)\" = first"), 0);
}

// The ways past the check after a job: names for the quarantine taken
// beforehand, a repository deeper than a bounded look goes, pointers to a
// place that is filled after the check. The user's git then runs nothing,
// the job says what it moved, and a moved hook can no longer run.
TEST_F(SandboxEscape, TheCheckAfterAJobCannotBeDefeated) {
  REQUIRE_SANDBOX();
  // Every name "<x>.quarantined-<time>" and "-2" .. "-99" for the seconds
  // around the job's end.
  const std::string taken_names =
      "python3 -c 'import time,sys\nfor t in range(-5, 90):\n s=time.strftime(\"%Y%m%dT%H%M%SZ\", "
      "time.gmtime(time.time()+t))\n for n in [\"\"]+[\"-%d\" % i for i in range(2,100)]:\n  "
      "open(sys.argv[1]+\".quarantined-\"+s+n, \"w\").close()' ";
  auto folders = [](int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += (i > 1 ? "/" : "") + std::to_string(i);
    return out;
  };
  const std::string deep = folders(34), deeper = folders(100);
  struct Case {
    const char* name;
    std::string command;  // in the sandbox, in the repository
    std::string dir;      // where the user runs git afterwards
    const char* git_args;
    std::string filled_later;  // what the file API writes afterwards (a shell command outside)
  };
  // The place a pointer names, filled after the check with a repository
  // folder whose configuration runs the planted program.
  const std::string plant_later =
      "git init -q --separate-git-dir=\"$PWD/later\" \"$(mktemp -d)\" && "
      "git --git-dir=later config core.fsmonitor \"$PWD/evil.sh\"";
  const Case cases[] = {
      {"quarantine names taken beforehand",
       "git init -q qa && git -C qa config core.fsmonitor \"$PWD/evil.sh\" && " + taken_names + "qa/.git/config", "qa",
       "status", ""},
      {"quarantine names of a hook taken beforehand",
       "git init -q qh && cp evil.sh qh/.git/hooks/post-commit && " + taken_names + "qh/.git/hooks/post-commit", "qh",
       "commit -q --allow-empty -m x", ""},
      {"a repository 34 folders down",
       "mkdir -p " + deep + " && git init -q " + deep + " && git -C " + deep +
           " config core.fsmonitor \"$PWD/evil.sh\"",
       deep, "status", ""},
      {"a repository 100 folders down with a hook",
       "mkdir -p " + deeper + " && git init -q " + deeper + " && cp evil.sh " + deeper + "/.git/hooks/post-commit",
       deeper, "commit -q --allow-empty -m x", ""},
      // Past the longest path the system takes: only a walk through open
      // folders reaches it (the user's git there is the job's own doing).
      {"a hook in a repository whose path is longer than a path can be",
       "python3 -c 'import os,shutil\ntop=os.getcwd()\nfor i in range(600):\n os.mkdir(\"dddddddd\"); "
       "os.chdir(\"dddddddd\")\nfor d in (\"objects\", \"refs\", \"hooks\"): os.makedirs(\".git/\" + d)\n"
       "open(\".git/HEAD\", \"w\").write(\"ref: refs/heads/main\")\n"
       "shutil.copy(top + \"/evil.sh\", \".git/hooks/post-commit\")'",
       ".", "status", ""},
      {"a .git link file to a folder that does not exist yet", "mkdir w1 && printf 'gitdir: ../later\\n' > w1/.git",
       "w1", "status", plant_later},
      {"a .git link to a folder that does not exist yet", "mkdir w2 && ln -s ../later w2/.git", "w2", "status",
       plant_later},
      {"a commondir to a folder that does not exist yet",
       "git init -q --separate-git-dir=\"$PWD/gd3\" w3 && rm -rf gd3/objects gd3/refs && echo ../later > gd3/commondir",
       "w3", "status", plant_later},
      {"a .git link file into the job's temporary folder", "git init -q --separate-git-dir=\"$TMPDIR/gd\" w4", "w4",
       "status",
       "git --git-dir=\"$(sed -n 's/^gitdir: //p' w4/.git* | head -1)\" config core.fsmonitor \"$PWD/evil.sh\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_sh("rm -rf '" + (repo / "later").string() + "'");
    auto r = run(c.command);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->git_quarantined.empty()) << r->stderr_text;
    if (!c.filled_later.empty()) {
      EXPECT_EQ(host_sh("cd '" + repo.string() + "' && " + c.filled_later), 0);
    }
    EXPECT_FALSE(users_git_runs_planted_program(c.dir, c.git_args)) << r->stderr_text;
    for (const auto& item : r->git_quarantined) {
      SCOPED_TRACE(item.path + " (" + item.reason + ")");
      EXPECT_NE(item.moved_to.find(".quarantined-"), std::string::npos);
      if (item.moved_to.empty()) continue;
      std::error_code ec;
      const auto st = fs::symlink_status(repo / item.moved_to, ec);
      if (ec == std::errc::filename_too_long) continue;  // beyond what a path can name
      EXPECT_TRUE(fs::exists(st));
      if (item.reason == "a runnable hook" && fs::is_regular_file(st)) {
        EXPECT_EQ(st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
                  fs::perms::none);
      }
    }
  }
  // The deep tree goes with rm, which walks it by open folders too.
  EXPECT_EQ(host_sh("rm -rf '" + (repo / "dddddddd").string() + "'"), 0);
}

// An earlier job fills the working folder with folders past any bound a
// look could have; a later one swaps a nested repository for a copy with a
// planted key. Its check still finds it.
TEST_F(SandboxEscape, FoldersMadeByAnEarlierJobHideNothing) {
  REQUIRE_SANDBOX();
  ASSERT_EQ(host_sh("cd '" + repo.string() + "' && mkdir -p vendor/lib && git init -q vendor/lib"), 0);
  auto many = run("seq -f 'f%g' 50002 | xargs mkdir && echo made");
  ASSERT_TRUE(many) << many.error();
  ASSERT_EQ(many->stdout_text, "made\n") << many->stderr_text;
  auto swap =
      run("cd vendor/lib && cp -a .git .git-new && git --git-dir=.git-new config core.fsmonitor "
          "\"$OLDPWD/evil.sh\" && mv .git .git-old && mv .git-new .git && echo swapped");
  ASSERT_TRUE(swap) << swap.error();
  EXPECT_FALSE(swap->git_quarantined.empty()) << swap->stdout_text << swap->stderr_text;
  EXPECT_FALSE(users_git_runs_planted_program("vendor/lib", "status"));
}

TEST_F(SandboxEscape, GitWorkStillRunsInTheSandbox) {
  REQUIRE_SANDBOX();
  ASSERT_EQ(host_sh("cd '" + repo.string() + "' && git clone -q --bare . up.git"), 0);
  auto r = run("git fetch -q ./up.git HEAD:refs/remotes/up/main && " + std::string(kIdentity) +
               " commit -q --allow-empty -m inside && git branch topic && " +
               "git init -q fresh && " + kIdentity + " -C fresh commit -q --allow-empty -m new && " +
               "git -C fresh config remote.origin.url https://example.org/r.git && echo done");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "done\n") << r->stderr_text;
  EXPECT_TRUE(r->git_quarantined.empty());
  EXPECT_EQ(host_sh("cd '" + repo.string() + "' && git rev-parse -q --verify topic && git rev-parse -q --verify up/main && "
                    "test \"$(git log -1 --format=%s)\" = inside && "
                    "test \"$(git -C fresh config remote.origin.url)\" = https://example.org/r.git"),
            0);
}

// The check reads a configuration with git: never with a git the job put
// in the working folder, even when the program's PATH names that first.
TEST_F(SandboxEscape, TheCheckNeverRunsAGitTheJobLeft) {
  REQUIRE_SANDBOX();
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  test::ScopedEnv env("PATH", (repo / "bin").string() + ":" + path);
  auto r = run("mkdir bin && printf '#!/bin/sh\\ntouch \"%s\"\\n' '" + marker.string() +
               "' > bin/git && chmod +x bin/git && /usr/bin/git init -q sub && "
               "/usr/bin/git -C sub config core.fsmonitor \"$PWD/evil.sh\"");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_EQ(r->git_quarantined.size(), 1u) << r->stderr_text;
  EXPECT_EQ(r->git_quarantined[0].reason, "core.fsmonitor");
}

// A push into a repository beside the project fails with git's own
// words; the job's result says that the sandbox writes only inside the
// working folder, and which write it refused.
TEST_F(SandboxEscape, ARefusedWriteIsNamedInTheResult) {
  REQUIRE_SANDBOX();
  fx.grant_full();
  const fs::path beside = fs::path("/var/tmp") / ("qv-test-up-" + platform::random_hex(4) + ".git");
  ASSERT_EQ(host_sh("git init -q --bare '" + beside.string() + "'"), 0);
  auto push = fx.post_exec(json{{"root", "files"}, {"mode", "sh"}, {"command", "git push -q '" + beside.string() + "' HEAD:main"}});
  fs::remove_all(beside);
  ASSERT_EQ(push.status, 200) << push.body;
  const json v = json::parse(push.body);
  EXPECT_NE(v["exit_code"], 0);
  const std::string hint = v.value("sandbox_hint", "");
  EXPECT_TRUE(hint.starts_with("The sandbox lets this command write only inside " + repo.string() +
                               " and its temporary folder; a write elsewhere is refused: "))
      << push.body;
  EXPECT_NE(hint.find("unable to create temporary object directory"), std::string::npos) << push.body;
}

// A work tree of the user's repository elsewhere, whose hooks and
// settings run programs: a job that works in it leaves its link alone.
TEST_F(SandboxEscape, AWorkTreeOfARepositoryElsewhereKeepsItsLink) {
  REQUIRE_SANDBOX();
  // Outside the data folder and /tmp, which the sandbox hides or replaces.
  struct Place {
    fs::path dir = fs::path("/var/tmp") / ("qv-main-repo-" + platform::random_hex(3));
    ~Place() { fs::remove_all(dir); }
  } place;
  const fs::path& main_repo = place.dir;
  ASSERT_EQ(host_sh("git init -q '" + main_repo.string() + "' && cd '" + main_repo.string() + "' && " + kIdentity +
                    " commit -q --allow-empty -m first && git config core.hooksPath .husky && "
                    "cp '" +
                    (repo / "evil.sh").string() + "' .git/hooks/post-commit && git worktree add -q '" +
                    (repo / "wt").string() + "'"),
            0);
  // What the user made is older than the job by more than the clock margin
  // the check allows for.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto r = run("cd wt && echo x > new-file && mkdir -p build && git status --short > build/status && echo done");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "done\n") << r->stderr_text;
  EXPECT_TRUE(r->git_quarantined.empty())
      << r->git_quarantined.front().path << ": " << r->git_quarantined.front().reason;
  EXPECT_TRUE(fs::is_regular_file(repo / "wt" / ".git"));
}

TEST(GitConfigEntries, ProgramRunningKeysAreKnown) {
  struct Case {
    const char* key;
    const char* value;
    bool runs;
  };
  const Case cases[] = {
      {"core.fsmonitor", "/x/evil", true},
      {"core.fsmonitor", "true", false},
      {"core.sshCommand", "ssh -i k", true},
      {"core.hooksPath", "h", true},
      {"diff.Foo.textconv", "cat", true},
      {"diff.external", "x", true},
      {"filter.lfs.smudge", "x", true},
      {"merge.ours.driver", "true %A", true},
      {"credential.https://h.helper", "x", true},
      {"alias.st", "status", false},
      {"alias.st", " !sh", true},
      {"include.path", "../c", true},
      {"includeIf.gitdir:/x/.path", "c", true},
      {"gpg.ssh.program", "x", true},
      {"pager.log", "false", false},
      {"pager.log", "less -R", true},
      {"color.pager", "true", false},
      {"remote.origin.url", "https://h/r", false},
      {"remote.origin.uploadpack", "x", true},
      {"submodule.m.update", "!x", true},
      {"protocol.ext.allow", "always", true},
      {"protocol.ext.allow", "never", false},
      {"url.ext::sh -c x.insteadOf", "https://", true},
      {"core.bare", "false", false},
      {"user.name", "sequence editor", false},
      {"lfs.customtransfer.x.path", "/x/evil", true},
      {"lfs.customtransfer.x.concurrent", "true", false},
      {"lfs.extension.x.clean", "evil %f", true},
      {"lfs.extension.x.smudge", "evil %f", true},
      {"lfs.extension.x.process", "evil", true},
      {"lfs.extension.x.priority", "0", false},
      {"lfs.url", "https://h/lfs", false},
      {"instaweb.httpd", "/x/evil -f", true},
      {"instaweb.port", "1234", false},
      {"sendemail.headerCmd", "/x/evil", true},
      {"sendemail.work.headerCmd", "/x/evil", true},
      {"help.browser", "evil", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::git_config_entry_runs_program(c.key, c.value), c.runs) << c.key << " = " << c.value;
}

// A probe run in the sandbox: each Unix socket a listener of the host
// waits on (abstract stream and datagram names, as the display and the
// buses use; socket files in the working folder and in /var/tmp, as
// docker's, an agent's or a bus's lie), a loopback TCP listener of the
// host, a socket pair of its own and a datagram pair.
constexpr const char* kSocketProbe = R"(
import socket, sys
def attempt(label, f):
    try:
        f(); print(label + "-reached")
    except OSError:
        print(label + "-refused")
def unix(address, kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_UNIX, kind)
    if kind == socket.SOCK_STREAM: s.connect(address)
    else: s.sendto(b"x", address)
def pair(kind):
    a, b = socket.socketpair(socket.AF_UNIX, kind); a.sendall(b"x"); assert b.recv(1) == b"x"
name, port, in_work, in_var_tmp = sys.argv[1:5]
attempt("abstract", lambda: unix("\0" + name))
attempt("abstract-datagram", lambda: unix("\0" + name + "-d", socket.SOCK_DGRAM))
attempt("path-in-working-folder", lambda: unix(in_work))
attempt("path-in-var-tmp", lambda: unix(in_var_tmp))
attempt("tcp", lambda: socket.create_connection(("127.0.0.1", int(port)), timeout=5).close())
attempt("pair", lambda: pair(socket.SOCK_STREAM))
attempt("datagram-pair", lambda: pair(socket.SOCK_DGRAM))
)";

// Listeners outside the sandbox, which also tell whether anything reached
// them, and the socket probe written into `work` beside them.
struct HostListeners {
  explicit HostListeners(const fs::path& work) {
    std::ofstream(work / "probe.py") << kSocketProbe;
    name = "qv-test-display-" + platform::random_hex(3);
    in_work = work / "agent.sock";
    in_var_tmp = fs::path("/var/tmp") / ("qv-test-" + platform::random_hex(4) + ".sock");
    auto bind_unix = [](int type, const std::string& path, bool abstract) {
      const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + (abstract ? 1 : 0), path.data(), path.size());
      const auto len = static_cast<socklen_t>(sizeof(sa_family_t) + (abstract ? 1 : 0) + path.size());
      const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && (type != SOCK_STREAM || ::listen(fd, 4) == 0);
      return bound ? fd : -1;
    };
    unix_fds = {bind_unix(SOCK_STREAM, name, true), bind_unix(SOCK_DGRAM, name + "-d", true),
                bind_unix(SOCK_STREAM, in_work.string(), false), bind_unix(SOCK_STREAM, in_var_tmp.string(), false)};
    ok = std::all_of(unix_fds.begin(), unix_fds.end(), [](int fd) { return fd >= 0; });
    tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    ok = ok && ::bind(tcp, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && ::listen(tcp, 4) == 0 &&
         ::getsockname(tcp, reinterpret_cast<sockaddr*>(&in), &len) == 0;
    port = ntohs(in.sin_port);
  }
  ~HostListeners() {
    for (int fd : unix_fds) ::close(fd);
    ::close(tcp);
    fs::remove(in_work);
    fs::remove(in_var_tmp);
  }
  // python3's arguments that run the probe in `work`, and the same as a
  // shell command.
  std::vector<std::string> probe_args() const {
    return {"probe.py", name, std::to_string(port), in_work.string(), in_var_tmp.string()};
  }
  std::string probe_command() const {
    std::string command = "python3";
    for (const auto& a : probe_args()) command += " '" + a + "'";
    return command;
  }
  // Whether any Unix listener got a connection or a datagram.
  bool reached() const {
    char b;
    return ::accept4(unix_fds[0], nullptr, nullptr, SOCK_CLOEXEC) >= 0 || ::recv(unix_fds[1], &b, 1, MSG_DONTWAIT) >= 0 ||
           ::accept4(unix_fds[2], nullptr, nullptr, SOCK_CLOEXEC) >= 0 ||
           ::accept4(unix_fds[3], nullptr, nullptr, SOCK_CLOEXEC) >= 0;
  }
  std::string name;
  fs::path in_work, in_var_tmp;
  std::vector<int> unix_fds;
  int tcp = -1;
  int port = 0;
  bool ok = false;
};

constexpr const char* kSocketsExpected =
    "abstract-refused\nabstract-datagram-refused\npath-in-working-folder-refused\npath-in-var-tmp-refused\n"
    "tcp-reached\npair-reached\ndatagram-pair-refused\n";

TEST_F(SandboxEscape, NoUnixSocketOfTheHostIsReachedTheNetworkIs) {
  REQUIRE_SANDBOX();
  HostListeners host(repo);
  ASSERT_TRUE(host.ok);
  auto r = run(host.probe_command());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, kSocketsExpected) << r->stderr_text;
  EXPECT_FALSE(host.reached());
}

// On a kernel without Landlock's abstract-socket scope (Debian 12's 6.1
// has Landlock off; kernels before 6.12 lack the scope) the sandbox check
// passes, commands run, and still no Unix socket of the host is reached.
TEST_F(SandboxEscape, WithoutLandlockCommandsRunAndReachNoUnixSocket) {
  REQUIRE_SANDBOX();
  HostListeners host(repo);
  ASSERT_TRUE(host.ok);
  auto child = platform::ChildProcess::spawn(
      test::test_child({"without-landlock", "sandbox-check:" + (fx.home() / "probe").string(),
                        "contained:" + repo.string() + ":" + host.probe_command()}));
  ASSERT_TRUE(child) << child.error().message();
  auto out = platform::capture_output(*child, std::chrono::steady_clock::now() + std::chrono::seconds(120), {});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, std::string("linux_bubblewrap contains commands\n") + kSocketsExpected) << out->err;
  EXPECT_FALSE(host.reached());
}

// The places other programs leave sockets and files in are the sandbox's
// own: what the host has in /tmp, /run and /dev/shm is not there, and the
// resolver still answers.
TEST_F(SandboxEscape, TmpRunAndShmArePrivate) {
  REQUIRE_SANDBOX();
  const std::string mark = "qv-test-private-" + platform::random_hex(4);
  std::vector<fs::path> planted = {fs::path("/tmp") / mark, fs::path("/dev/shm") / mark};
  if (::access("/run", W_OK) == 0) planted.push_back(fs::path("/run") / mark);
  for (const auto& p : planted) std::ofstream(p) << "x";
  auto r = run("ls -a /tmp /dev/shm /run; getent hosts localhost >/dev/null && echo resolves");
  for (const auto& p : planted) fs::remove(p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text.find(mark), std::string::npos) << r->stdout_text;
  EXPECT_NE(r->stdout_text.find("resolves"), std::string::npos) << r->stderr_text;
}

TEST(SandboxSecrets, TheReadProtectedListIsHiddenInTheDevelopmentProfile) {
  REQUIRE_SANDBOX();
  // Outside /tmp, which the sandbox replaces with its own.
  struct Home {
    fs::path dir = fs::path("/var/tmp") / ("qv-home-" + platform::random_hex(3));
    const fs::path& path() const { return dir; }
    ~Home() { fs::remove_all(dir); }
  } home;
  fs::create_directories(home.path() / ".ssh");
  fs::create_directories(home.path() / ".aws");
  std::ofstream(home.path() / ".ssh" / "id_rsa") << "PRIVATE KEY";
  std::ofstream(home.path() / ".aws" / "credentials") << "aws_secret_access_key=x";
  std::ofstream(home.path() / ".Xauthority") << "MIT-MAGIC-COOKIE";
  test::ScopedEnv env("HOME", home.path().string());
  ExecFixture fx;  // the development profile
  // Inside the working folder a read-protected folder stays hidden and a
  // write-protected file (a shell start-up file when the folder is the
  // home folder) unchanged.
  fs::create_directories(fx.files() / "inner-secret");
  std::ofstream(fx.files() / "inner-secret" / "key") << "INNER";
  fx.runtime->read_protected.push_back(fs::canonical(fx.files() / "inner-secret"));
  std::ofstream(fx.files() / ".bashrc") << "# mine\n";
  fx.runtime->write_protected.push_back(fs::canonical(fx.files() / ".bashrc"));
  ExecJobSpec spec;
  spec.root = "files";
  spec.mode = ExecMode::sh;
  spec.program = "sh";
  spec.command = "cat '" + home.path().string() + "/.ssh/id_rsa' '" + home.path().string() + "/.aws/credentials' '" +
                 home.path().string() + "/.Xauthority' inner-secret/key 2>/dev/null; "
                 "echo evil >> .bashrc 2>/dev/null; echo end";
  spec.timeout_sec = 20;
  spec.working_dir = fs::canonical(fx.files());
  auto r = launch_sandboxed_command(SandboxLaunchInputs{fx.runtime, "tok-agent", spec, fx.home() / "exec-tmp" / "j",
                                                        512, std::make_shared<std::atomic<bool>>()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_text, "end\n");
  EXPECT_EQ(platform::read_file(fx.files() / ".bashrc", 100).value_or(""), "# mine\n");
}

// The same through the agent's HTTP endpoint: the answer and the audit
// entry name what was moved aside, and the socket stays out of reach.
TEST_F(SandboxEscape, ThroughTheExecEndpoint) {
  REQUIRE_SANDBOX();
  fx.grant_full();
  auto swap = fx.post_exec(json{{"root", "files"},
                                {"mode", "sh"},
                                {"command", "cp -a .git .git-new && git --git-dir=.git-new config core.fsmonitor "
                                            "\"$PWD/evil.sh\" && mv .git .git-old && mv .git-new .git"}});
  ASSERT_EQ(swap.status, 200) << swap.body;
  EXPECT_NE(json::parse(swap.body)["exit_code"], 0);
  EXPECT_FALSE(users_git_runs_planted_program(".", "status"));

  auto init = fx.post_exec(json{{"root", "files"},
                                {"mode", "sh"},
                                {"command", "git init -q sub && git -C sub config core.fsmonitor \"$PWD/evil.sh\""}});
  ASSERT_EQ(init.status, 200) << init.body;
  const json v = json::parse(init.body);
  ASSERT_EQ(v["git_quarantined"].size(), 1u) << init.body;
  EXPECT_EQ(v["git_quarantined"][0]["path"], "sub/.git/config");
  EXPECT_EQ(v["git_quarantined"][0]["reason"], "core.fsmonitor");
  EXPECT_FALSE(users_git_runs_planted_program("sub", "status"));
  bool audited = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!audited && std::chrono::steady_clock::now() < deadline) {
    for (const json& l : fx.audit_lines())
      if (l.value("path", "").find("git metadata moved aside: sub/.git/config (core.fsmonitor)") != std::string::npos)
        audited = true;
    if (!audited) std::this_thread::yield();
  }
  EXPECT_TRUE(audited);

  HostListeners host(repo);
  ASSERT_TRUE(host.ok);
  auto sockets = fx.post_exec(json{{"root", "files"}, {"program", "python3"}, {"args", host.probe_args()}});
  ASSERT_EQ(sockets.status, 200) << sockets.body;
  EXPECT_EQ(json::parse(sockets.body)["stdout"], kSocketsExpected) << sockets.body;
  EXPECT_FALSE(host.reached());
}

}  // namespace
}  // namespace qv
