// Child processes of outside tools (tailscale, cloudflared, es.exe, ...).
//
// A child is started from an argument vector, never through a shell, so no
// argument is ever interpreted as anything but one argument. Its standard
// input is the null device; standard output and standard error are pipes
// or the null device. It runs in its own process group (a kill-on-close
// job object on Windows), and dropping the ChildProcess kills that whole
// group and reaps the child: a child never outlives its owner.
//
// Children started with `end_with_parent` also die when this program dies
// abruptly (PR_SET_PDEATHSIG on Linux; on Windows the job object does it
// for every child, since the system closes the job handle at exit).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qv::platform {

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // argv[1..]; the program path is argv[0]
  bool pipe_stdout = true;        // false: the null device
  bool pipe_stderr = true;
  // For long-lived children: die with this program even when it is killed.
  bool end_with_parent = false;
  // None: inherited from this process.
  std::optional<std::filesystem::path> working_dir;
  // None: inherited (less the variables set_env_for_this_process set on
  // POSIX). Otherwise the complete environment, "NAME=value".
  std::optional<std::vector<std::string>> environment;
};

struct ExitStatus {
  // The exit code; none when a signal ended the child (POSIX).
  std::optional<int> code;
  int signal = 0;
};

// The read end of one output pipe, closed when dropped. Not shared: one
// thread reads it.
class PipeReader {
 public:
  PipeReader() = default;
  PipeReader(PipeReader&& o) noexcept;
  PipeReader& operator=(PipeReader&& o) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  struct Read {
    std::size_t bytes = 0;   // 0 and not timed out: end of stream
    bool timed_out = false;  // nothing arrived within the timeout
  };

  // Reads what is there, up to out.size() bytes, waiting at most `timeout`
  // for the first byte (none: without limit). Errors are the system's.
  std::expected<Read, SysError> read(std::span<char> out,
                                     std::optional<std::chrono::milliseconds> timeout = {});
  bool is_open() const;

  // Platform-internal: the OS handle behind the reader.
  struct Impl;
  explicit PipeReader(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;  // kills what it held
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child's process group (job) and reaps the child.
  ~ChildProcess();

  // Starts the program. A program that cannot be started (missing file,
  // no permission, not executable) is an error here, never a child that
  // fails later.
  static std::expected<ChildProcess, SysError> spawn(const SpawnOptions& options);

  // The pipes; empty once taken or when not piped.
  PipeReader take_stdout();
  PipeReader take_stderr();

  // The exit status once the child has ended, without waiting.
  std::expected<std::optional<ExitStatus>, SysError> try_wait();
  // Waits at most `timeout` for the child to end.
  std::expected<std::optional<ExitStatus>, SysError> wait_for(std::chrono::milliseconds timeout);
  std::expected<ExitStatus, SysError> wait();

  // Kills the child and its process group (TerminateProcess with exit code
  // 1 and the job on Windows) unless its end was already seen. Does not wait.
  std::expected<void, SysError> terminate();

  bool valid() const;
  std::int64_t pid() const;
  // Thread safety: try_wait/wait_for/terminate may be called from
  // different threads at once.

  struct Impl;  // platform-internal

 private:
  std::unique_ptr<Impl> impl_;
};

// Reading both outputs of a child into bounded buffers.
struct CaptureLimits {
  std::size_t stdout_bytes = 1 << 20;
  std::size_t stderr_bytes = 64 << 10;
};

struct Captured {
  std::string out;  // at most CaptureLimits::stdout_bytes; the rest is drained and dropped
  std::string err;
  bool timed_out = false;     // the deadline passed before both pipes closed
  bool stopped_early = false; // `stop` returned true
};

// Reads the child's pipes (taking them) until both are closed, the deadline
// passes, or `stop` (called after every chunk with the capture so far)
// returns true. The child is neither waited for nor killed here.
std::expected<Captured, SysError> capture_output(
    ChildProcess& child, std::chrono::steady_clock::time_point deadline, CaptureLimits limits,
    const std::function<bool(const Captured&)>& stop = {});

}  // namespace qv::platform
