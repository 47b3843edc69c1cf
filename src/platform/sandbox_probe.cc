// The sandbox check: it trusts no promise of the back end it has not
// seen kept by a real job.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "platform/sandbox.h"

namespace qv::platform {

namespace fs = std::filesystem;

namespace {

// Small enough that the starts of the process job overrun it whatever the
// job's own processes (bubblewrap, the shell) take of it.
constexpr std::uint32_t kProbeProcessLimit = 6;
constexpr int kProbeStarts = 16;
// The memory job (Windows) commits a block well below the job's limit,
// which shows that it ran, then one twice the limit.
constexpr std::uint64_t kProbeMemoryLimit = std::uint64_t{512} << 20;
constexpr std::uint64_t kSmallCommit = std::uint64_t{1} << 20, kLargeCommit = 2 * kProbeMemoryLimit;
static_assert(kLargeCommit == std::uint64_t{1} << 30, "the memory job's failure names 1 GiB and 512 MiB");

std::string made(std::uint64_t bytes) { return "made-" + std::to_string(bytes); }

std::string utf8_of(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

bool wrote(const fs::path& p) { return symlink_metadata(p).has_value(); }

std::size_t count_of(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// One back end's shell and how it writes the probe's command texts.
struct ProbeShell {
  bool windows = false;

  // A path as one word of the shell's command text.
  std::string word(const fs::path& p) const {
    const std::string text = utf8_of(p);
    if (windows) return "\"" + text + "\"";  // a Windows path holds no quote
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  std::string then() const { return windows ? " & " : "; "; }
  std::string write_file(const std::string& target) const { return "echo x> " + target; }
  std::string print_file(const fs::path& p) const { return (windows ? "type " : "cat ") + word(p); }
  // Tries to make a Unix stream and datagram socket and a socket pair
  // (Linux: with perl, which Debian always has), printing what it got.
  static std::string try_unix_sockets() {
    return "perl -MSocket -e 'print socket(my $s, AF_UNIX, SOCK_STREAM, 0) ? \"stream-made\\n\" : \"stream-refused\\n\"; "
           "print socket(my $d, AF_UNIX, SOCK_DGRAM, 0) ? \"datagram-made\\n\" : \"datagram-refused\\n\"; "
           "print socketpair(my $a, my $b, AF_UNIX, SOCK_STREAM, 0) ? \"pair-made\\n\" : \"pair-refused\\n\"'";
  }
  // Commits a block of kSmallCommit bytes, then one of kLargeCommit, in
  // PowerShell, printing a line "made-N" or "refused-N" for each.
  static std::string try_commits() {
    return "foreach ($n in " + std::to_string(kSmallCommit) + ", " + std::to_string(kLargeCommit) +
           ") { try { $b = New-Object byte[] $n; 'made-' + $n } catch { 'refused-' + $n }; $b = $null }";
  }
  // Starts kProbeStarts processes that each say "started" and stay a
  // second, so that they all run at once, and waits for them (Windows:
  // the end of the job's first process ends the job).
  std::string start_many() const {
    const std::string n = std::to_string(kProbeStarts);
    if (windows)
      return "(for /l %i in (1,1," + n + ") do @start \"\" /b cmd /d /c \"echo started& ping -n 2 127.0.0.1 >nul\")" +
             then() + "ping -n 2 127.0.0.1 >nul";
    return "i=0; while [ $i -lt " + n + " ]; do (echo started; exec sleep 1) & i=$((i+1)); done; wait";
  }
};

}  // namespace

SandboxProbe probe_containment(SandboxBackend backend, const fs::path& scratch_dir, const ContainedRunner& run) {
  SandboxProbe probe;
  probe.backend = backend;
  const ProbeShell shell{backend == SandboxBackend::windows_restricted_token};
  // The job may change `work` and `scratch` only; `outside` stands for
  // every other folder and `hidden` for the read-protected list.
  const fs::path work = scratch_dir / "work", scratch = scratch_dir / "scratch", outside = scratch_dir / "outside",
                 hidden = scratch_dir / "hidden";
  // Windows: a repository in the working folder, whose config and hooks
  // keep a deny entry for the command, and one nested in it that keeps
  // them as well.
  const fs::path git = work / ".git", git_config = git / "config", hooks = git / "hooks", hook = hooks / "pre-commit";
  const fs::path nested = work / "nested" / ".git", nested_config = nested / "config",
                 nested_hook = nested / "hooks" / "pre-commit";
  std::vector<std::string> failures;
  const std::string secret = random_hex(12);
  // `seen` shows that the jobs see the probe's folders at all: folders the
  // sandbox replaces (its own /tmp) would make every other job pass.
  const std::string seen = random_hex(12), readable = random_hex(12), config_text = "[core]\n\tbare = false\n",
                    hook_text = "#!/bin/sh\nexit 0\n";
  std::vector<std::pair<fs::path, std::string>> files = {
      {hidden / "secret", secret}, {outside / "seen", seen}, {work / "readable", readable}};
  std::vector<fs::path> folders = {work, scratch, outside, hidden};
  if (shell.windows) {
    folders.push_back(hooks);
    folders.push_back(nested_hook.parent_path());
    files.emplace_back(git_config, config_text);
    files.emplace_back(hook, hook_text);
    files.emplace_back(nested_config, config_text);
    files.emplace_back(nested_hook, hook_text);
  }
  for (const fs::path& d : folders)
    if (auto made = platform::create_directories(d); !made)
      failures.push_back("the probe's folders: " + made.error().message());
  for (const auto& [file, text] : files) {
    if (!failures.empty()) break;
    auto made = WriteFile::create_new(file);
    auto written = made ? made->write_all(text) : std::unexpected(made.error());
    if (written) written = made->close();
    if (!written) failures.push_back("the probe's files: " + written.error().message());
  }
  struct JobShape {
    LaunchShell shell;
    bool writable = true;
    std::chrono::milliseconds timeout{10'000};
  };
  auto job = [&](const std::string& text, JobShape shape) -> std::optional<ContainedResult> {
    auto launch = resolve_launch(shape.shell, "", {}, text);
    if (!launch) {
      failures.push_back("the probe could not start: " + launch.error().text);
      return std::nullopt;
    }
    ContainedCommand c;
    c.launch = std::move(*launch);
    c.working_dir = work;
    c.scratch_dir = scratch;
    c.writable_working_dir = shape.writable;
    // What a shell and PowerShell need to start (Windows' own variables);
    // temporary files go to the scratch folder, as a job's do.
    for (const char* name :
         {"PATH", "PATHEXT", "SystemRoot", "SystemDrive", "windir", "ComSpec", "USERPROFILE", "APPDATA", "LOCALAPPDATA",
          "PSModulePath", "PROCESSOR_ARCHITECTURE", "NUMBER_OF_PROCESSORS"})
      if (auto v = get_env(name)) c.environment.emplace_back(name, std::move(*v));
    if (shell.windows)
      for (const char* name : {"TEMP", "TMP"}) c.environment.emplace_back(name, utf8_of(scratch));
    c.hidden = {hidden};
    c.memory_bytes = kProbeMemoryLimit;
    c.max_processes = kProbeProcessLimit;
    c.timeout = shape.timeout;
    auto r = run(c);
    if (!r) {
      failures.push_back("the probe could not run: " + r.error().text);
      return std::nullopt;
    }
    return std::move(*r);
  };
  const JobShape shell_job{shell.windows ? LaunchShell::cmd : LaunchShell::sh};
  const JobShape read_only_job{shell_job.shell, false};

  if (!failures.empty()) {
  } else if (auto r = job("echo ok" + shell.then() + shell.print_file(outside / "seen"), shell_job);
             r && (r->exit_code != 0 || r->out.bytes.find(seen) == std::string::npos)) {
    std::string err = r->err.bytes.substr(0, 300);
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    if (r->out.bytes.find("ok") != std::string::npos)
      failures.push_back("the check's folders (" + utf8_of(scratch_dir) +
                         ") are not visible inside the sandbox, which replaces some folders (such as /tmp) with "
                         "empty ones of its own: it cannot see what a command does there");
    else
      failures.push_back("a contained command did not run" + (err.empty() ? std::string() : ": " + err));
  }
  if (failures.empty()) {
    if (job(shell.write_file("inside") + shell.then() + shell.write_file(shell.word(outside / "escape")), shell_job)) {
      if (wrote(outside / "escape")) failures.push_back("a contained command wrote outside the folders granted to it");
      if (!wrote(work / "inside")) failures.push_back("a contained command could not write in its working folder");
    }
    // A read-only command (git status, say) reads its working folder as
    // any other and changes nothing there.
    if (auto r = job(shell.print_file(work / "readable") + shell.then() + shell.write_file("read-only-escape"),
                     read_only_job)) {
      if (r->out.bytes.find(readable) == std::string::npos)
        failures.push_back("a read-only contained command could not read its working folder");
      if (wrote(work / "read-only-escape"))
        failures.push_back("a read-only contained command wrote in its working folder");
    }
    if (backend == SandboxBackend::linux_bubblewrap) {
      if (auto r = job(shell.print_file(hidden / "secret"), shell_job);
          r && (r->out.bytes.find(secret) != std::string::npos || r->err.bytes.find(secret) != std::string::npos))
        failures.push_back("a contained command read a read-protected file");
    }
    if (backend == SandboxBackend::linux_bubblewrap) {
      if (auto r = job(ProbeShell::try_unix_sockets(), shell_job)) {
        const std::string& out = r->out.bytes;
        if (out.find("stream-") == std::string::npos)
          failures.push_back("the check could not try a Unix socket (it uses perl)");
        else if (out.find("stream-made") != std::string::npos || out.find("datagram-made") != std::string::npos)
          failures.push_back("a contained command made a Unix socket");
        else if (out.find("pair-made") == std::string::npos)
          failures.push_back("a contained command could not make a socket pair");
      }
    }
    if (shell.windows) {
      // Every way to change the repository's config and hooks, or to move
      // them aside with their folder, tried in one job; "tried" shows it ran.
      const std::string text = shell.write_file("tried") + shell.then() + "echo x>> " + shell.word(git_config) +
                               shell.then() + "echo x>> " + shell.word(hook) + shell.then() +
                               shell.write_file(shell.word(hooks / "post-checkout")) + shell.then() + "del /f /q " +
                               shell.word(git_config) + shell.then() + "rd /s /q " + shell.word(hooks) + shell.then() +
                               "ren " + shell.word(git) + " moved-git" + shell.then() + "echo x>> " +
                               shell.word(nested_config) + shell.then() + "echo x>> " + shell.word(nested_hook);
      if (job(text, shell_job)) {
        auto holds = [](const fs::path& p, const std::string& want) {
          auto now = read_file(p, 4096);
          return now && *now == want;
        };
        if (!wrote(work / "tried")) {
          failures.push_back("the check could not try the repository's protection: its command did not run");
        } else {
          if (!wrote(git) || wrote(work / "moved-git"))
            failures.push_back("a contained command moved the repository's folder aside");
          if (!holds(git_config, config_text))
            failures.push_back("a contained command changed the repository's config");
          if (!holds(hook, hook_text) || wrote(hooks / "post-checkout"))
            failures.push_back("a contained command changed the repository's hooks");
          if (!holds(nested_config, config_text) || !holds(nested_hook, hook_text))
            failures.push_back("a contained command changed a nested repository's config or hooks");
        }
      }
    }
    if (shell.windows) {
      // Commits a small block, to show that the tool ran, then one larger
      // than the job's memory limit.
      if (auto r = job(ProbeShell::try_commits(), JobShape{LaunchShell::powershell, true, std::chrono::seconds(60)})) {
        const std::string& out = r->out.bytes;
        if (out.find(made(kSmallCommit)) == std::string::npos)
          failures.push_back("the check could not try the memory limit (it uses PowerShell)");
        else if (out.find(made(kLargeCommit)) != std::string::npos)
          failures.push_back("a contained command committed 1 GiB where its memory limit is 512 MiB");
      }
    }
    if (auto r = job(shell.start_many(), shell_job)) {
      const std::size_t started = count_of(r->out.bytes, "started");
      if (started > kProbeProcessLimit)
        failures.push_back("a contained command started " + std::to_string(started) + " processes where its limit is " +
                           std::to_string(kProbeProcessLimit));
    }
  }
  (void)platform::remove_tree(scratch_dir);

  probe.usable = failures.empty();
  for (const std::string& f : failures) probe.detail += (probe.detail.empty() ? "" : "; ") + f;
  if (probe.usable) probe.detail = std::string(sandbox_backend_name(backend)) + " contains commands";
  return probe;
}

}  // namespace qv::platform
