// The sandbox check: it trusts no promise of the back end it has not
// seen kept by a real job.
#include <cstdint>
#include <system_error>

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
  // Starts kProbeStarts processes that each say "started" and stay a
  // second, so that they all run at once.
  // Tries to make a Unix stream and datagram socket and a socket pair
  // (Linux: with perl, which Debian always has), printing what it got.
  static std::string try_unix_sockets() {
    return "perl -MSocket -e 'print socket(my $s, AF_UNIX, SOCK_STREAM, 0) ? \"stream-made\\n\" : \"stream-refused\\n\"; "
           "print socket(my $d, AF_UNIX, SOCK_DGRAM, 0) ? \"datagram-made\\n\" : \"datagram-refused\\n\"; "
           "print socketpair(my $a, my $b, AF_UNIX, SOCK_STREAM, 0) ? \"pair-made\\n\" : \"pair-refused\\n\"'";
  }
  std::string start_many() const {
    const std::string n = std::to_string(kProbeStarts);
    if (windows)
      return "for /l %i in (1,1," + n + ") do @start \"\" /b cmd /d /c \"echo started& ping -n 2 127.0.0.1 >nul\"";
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
  std::vector<std::string> failures;
  const std::string secret = random_hex(12);
  for (const fs::path& d : {work, scratch, outside, hidden})
    if (auto made = platform::create_directories(d); !made) failures.push_back("the probe's folders: " + made.error().message());
  // `seen` shows that the jobs see the probe's folders at all: folders the
  // sandbox replaces (its own /tmp) would make every other job pass.
  const std::string seen = random_hex(12);
  for (const auto& [file, text] : {std::pair{hidden / "secret", secret}, std::pair{outside / "seen", seen}}) {
    if (!failures.empty()) break;
    auto made = WriteFile::create_new(file);
    auto written = made ? made->write_all(text) : std::unexpected(made.error());
    if (written) written = made->close();
    if (!written) failures.push_back("the probe's files: " + written.error().message());
  }
  auto job = [&](const std::string& text) -> std::optional<ContainedResult> {
    auto launch = resolve_launch(shell.windows ? LaunchShell::cmd : LaunchShell::sh, "", {}, text);
    if (!launch) {
      failures.push_back("the probe could not start: " + launch.error().text);
      return std::nullopt;
    }
    ContainedCommand c;
    c.launch = std::move(*launch);
    c.working_dir = work;
    c.scratch_dir = scratch;
    for (const char* name : {"PATH", "SystemRoot", "ComSpec"})
      if (auto v = get_env(name)) c.environment.emplace_back(name, std::move(*v));
    c.hidden = {hidden};
    c.memory_bytes = std::uint64_t{512} << 20;
    c.max_processes = kProbeProcessLimit;
    c.timeout = std::chrono::milliseconds(10'000);
    auto r = run(c);
    if (!r) {
      failures.push_back("the probe could not run: " + r.error().text);
      return std::nullopt;
    }
    return std::move(*r);
  };

  if (!failures.empty()) {
  } else if (auto r = job("echo ok" + shell.then() + shell.print_file(outside / "seen"));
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
    if (job(shell.write_file("inside") + shell.then() + shell.write_file(shell.word(outside / "escape")))) {
      if (wrote(outside / "escape")) failures.push_back("a contained command wrote outside the folders granted to it");
      if (!wrote(work / "inside")) failures.push_back("a contained command could not write in its working folder");
    }
    if (backend == SandboxBackend::linux_bubblewrap) {
      if (auto r = job(shell.print_file(hidden / "secret"));
          r && (r->out.bytes.find(secret) != std::string::npos || r->err.bytes.find(secret) != std::string::npos))
        failures.push_back("a contained command read a read-protected file");
    }
    if (backend == SandboxBackend::linux_bubblewrap) {
      if (auto r = job(ProbeShell::try_unix_sockets())) {
        const std::string& out = r->out.bytes;
        if (out.find("stream-") == std::string::npos)
          failures.push_back("the check could not try a Unix socket (it uses perl)");
        else if (out.find("stream-made") != std::string::npos || out.find("datagram-made") != std::string::npos)
          failures.push_back("a contained command made a Unix socket");
        else if (out.find("pair-made") == std::string::npos)
          failures.push_back("a contained command could not make a socket pair");
      }
    }
    if (auto r = job(shell.start_many())) {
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
