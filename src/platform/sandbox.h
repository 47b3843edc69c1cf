// Running an agent's command to its end inside the operating system's
// containment, with its output captured into bounded buffers.
//
// Linux: a contained command runs under bubblewrap with the file system
// of posix/sandbox_view-posix.h (the disk read-only but for the working
// folder, when the command may write, and the scratch folder; private
// /tmp, /run, /var/run and /dev/shm; the home by allow-list; hidden,
// read-only and pinned entries), every namespace but the network
// unshared, no capabilities, its own session, dying with its parent, and
// kept from every Unix socket by a seccomp filter
// (posix/socket_filter-posix.h; Landlock's abstract-socket scope as a
// second layer where the kernel has it); git repositories are pinned, and
// the whole working folder is checked after the job for git metadata that
// runs a program (posix/git_metadata-posix.h). Limits: a cgroup per job
// (memory and process count) where one can be created, else RLIMIT_DATA and
// RLIMIT_NPROC. An uncontained command runs in its own session and process
// group. Either way every process of the job is killed when it ends.
//
// Windows: a contained command runs under a write-restricted token whose
// sandbox SID is granted on the folders it may change, inside a job object
// with memory and process limits; an uncontained one in a kill-on-close job
// object only (sandbox-win32.cc).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::platform {

// How the command text is given. `none`: a program with arguments.
enum class LaunchShell : std::uint8_t { none, powershell, cmd, sh, bash, zsh };

struct LaunchError {
  enum class Kind : std::uint8_t { not_found, invalid_input, os, interrupted };
  Kind kind = Kind::os;
  std::string text;
};

// What to start, resolved: the executable, its arguments (argv[1..]) and,
// on Windows, the command line handed to CreateProcess.
struct ResolvedLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::string command_line;  // Windows only
};

// The program and argument vector (or shell and command text) to start,
// looked up in this process's PATH. Never starts a shell unless `shell`
// asks for one. Linux: sh runs as /bin/sh -c, bash and zsh from PATH with
// -c; powershell and cmd are refused. Windows: see sandbox-win32.cc.
std::expected<ResolvedLaunch, LaunchError> resolve_launch(LaunchShell shell, const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const std::string& command);

// A piece of git metadata a command left below its writable folder that
// would run a program at the user's next git command, moved aside when the
// job ended (Linux; paths relative to the working folder).
struct QuarantinedGitItem {
  std::string path;
  std::string moved_to;  // empty when it could not be moved
  std::string reason;    // the configuration key, or what kind of hook
};

struct ContainedCommand {
  ResolvedLaunch launch;
  std::filesystem::path working_dir;
  std::filesystem::path scratch_dir;
  // The complete environment, in order.
  std::vector<std::pair<std::string, std::string>> environment;

  bool contained = true;        // false: unsandboxed
  bool writable_working_dir = true;
  std::vector<std::filesystem::path> hidden;  // folders (or files) the command must not see
  // Folders inside hidden ones that the command still sees, read-only like
  // the rest of the disk (bubblewrap; the hidden entries below them stay
  // hidden). The Windows back end hides nothing by mounts.
  std::vector<std::filesystem::path> shown;
  // Folders (or files) it must not change, nor make where they are missing
  // (posix/sandbox_view-posix.h).
  std::vector<std::filesystem::path> read_only;
  // The user's home folder, shown by allow-list (Linux): empty for none.
  std::filesystem::path home;
  // Folders that must not be renamed or replaced, nor any folder above
  // them that the command could write in (the data folders).
  std::vector<std::filesystem::path> pinned;
  std::optional<std::uint64_t> memory_bytes;
  std::optional<std::uint32_t> max_processes;

  // Windows: the file that lists the working folders whose access entries
  // are in place while their jobs run (remove_leftovers_of_earlier_runs);
  // empty: no list is kept.
  std::filesystem::path access_record;

  std::chrono::milliseconds timeout{60'000};
  const std::atomic<bool>* cancel = nullptr;  // polled every 50 ms
  std::size_t output_cap = 131'072;           // bytes kept per stream
};

struct CapturedStream {
  std::string bytes;
  bool truncated = false;
};

struct ContainedResult {
  CapturedStream out;
  CapturedStream err;
  std::optional<int> exit_code;  // only when the command ended by itself
  bool timed_out = false;
  bool cancelled = false;  // at most one of the two
  // Set when the end of the job could not be made sure of: a kill was
  // refused, the command did not end after it, its cgroup kept processes,
  // or a process still held its output open after the job ended.
  std::optional<std::string> stop_failure;
  // Git metadata the command left that would run a program, moved aside;
  // `git_unchecked`: what the check could not look at or make inert, each
  // with why (the job then fails).
  std::vector<QuarantinedGitItem> git_quarantined;
  std::vector<std::string> git_unchecked;
  // What is left of the job once every process of it has ended (Linux: its
  // emptied cgroups, which the kernel frees a moment later), removed when
  // the last copy of this is released: a caller that keeps it until its
  // answer is out takes that wait off the answer.
  std::shared_ptr<const void> remains;
};

// Starts the command, drains both outputs (Windows: on two reader threads;
// Linux: on the calling thread), waits for it with the time-out while
// watching the cancel flag, then ends every process of the job and checks
// that they are gone (`stop_failure` otherwise). Blocks for the life of the
// command.
std::expected<ContainedResult, LaunchError> run_contained(const ContainedCommand& command);

// The containment back ends: the one enumeration the exec runtime keeps
// and the window names; `unsupported` when no containment can be used.
enum class SandboxBackend : std::uint8_t { unsupported, linux_bubblewrap, windows_restricted_token };
// "unsupported", "linux_bubblewrap", "windows_restricted_token".
const char* sandbox_backend_name(SandboxBackend b);
// The back end this platform contains commands with, when it works.
SandboxBackend native_sandbox_backend();

struct SandboxProbe {
  SandboxBackend backend = SandboxBackend::unsupported;  // the back end tried
  bool usable = false;
  std::string detail;  // what happened, for the log
  // What a usable result must not hide, for the log (Linux: the check's
  // folders lay where commands see an empty folder and were shown).
  std::string note;
};

// Runs one contained command: run_contained in the program, a stand-in
// in the check's tests.
using ContainedRunner = std::function<std::expected<ContainedResult, LaunchError>(const ContainedCommand&)>;

// The sandbox check: real jobs through `run`, in folders below
// `scratch_dir`, that must see those folders, run a command and write in
// their working folder, read it when they may not write there, and must
// fail to write in a folder outside the ones granted to them, to write in
// their working folder when they may not, to read a hidden file and to make
// a Unix socket (where `backend` hides files and sockets: bubblewrap; a
// write-restricted token leaves reads open), to change, remove or move
// aside the config and hooks of a repository in their working folder, to
// commit more memory than their limit (the write-restricted token: a
// PowerShell job) and to start more processes than their limit allows.
// Usable only when every one of these held; `detail` names each that did
// not.
SandboxProbe probe_containment(SandboxBackend backend, const std::filesystem::path& scratch_dir,
                               const ContainedRunner& run);

// probe_containment of this platform's back end through run_contained,
// once the back end is there at all (bubblewrap installed). Linux: folders
// below a place the sandbox replaces (/tmp) are shown to the check's jobs,
// and `note` says so.
SandboxProbe probe_sandbox(const std::filesystem::path& scratch_dir);

// The name of `access_record` in the data folder.
inline constexpr const char* kAccessEntryRecordName = "sandbox-entries.txt";

// Removes what jobs of an earlier run left behind when it ended without
// removing it (a crash, a kill, an exit while a job was still ending). Run
// at start-up before the first job. Windows: the access entries of the
// folders `access_record` lists (empty: none is kept) that no running job
// uses, and the list. Linux: the empty job cgroups of runs whose process
// is gone (a cgroup that still holds processes cannot be removed and
// stays); `access_record` is not used.
void remove_leftovers_of_earlier_runs(const std::filesystem::path& access_record);

#if !defined(_WIN32)
// Linux: which job limits this machine can enforce on a contained command
// (a job object enforces them all on Windows): the process count needs a
// pids cgroup, or RLIMIT_NPROC (ignored for root); memory a memory cgroup
// or RLIMIT_DATA.
struct SandboxLimitSupport {
  bool processes = false;
  bool memory = false;
  // Every process of a job is found at its end, also one that left its
  // session (a cgroup per job); otherwise the process group is killed.
  bool tracks_descendants = false;
};
SandboxLimitSupport sandbox_limit_support();

// The command line (bubblewrap first) that run_contained starts a
// contained command with, its status going to descriptor 3; empty without
// bubblewrap. For measuring bubblewrap by itself against a job.
std::vector<std::string> bubblewrap_command_line(const ContainedCommand& command);
#endif

// The default job memory limit: half of physical memory, at least 4 GiB and
// at most 16 GiB (4 GiB when the size cannot be read).
std::uint64_t default_exec_memory_limit();
std::uint64_t exec_memory_limit_for_total(std::uint64_t total_physical_bytes);

// Output that is not UTF-8 read in the system's console code pages: the OEM
// code page strictly, the ANSI code page strictly, then the OEM code page
// leniently (Windows). None when no code page reads it (always on Linux,
// whose programs print UTF-8).
std::optional<std::string> decode_with_console_code_pages(const std::string& bytes);

}  // namespace qv::platform
