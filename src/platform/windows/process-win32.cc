// Children on Windows: CreateProcessW without a window, started suspended
// and put into a job object that kills every process in it when its handle
// closes, then resumed. Output pipes are named pipes whose read end is
// overlapped, so a read can wait with a timeout and stay pending.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/windows/owned_handle-win32.h"
#include "platform/windows/wide-win32.h"

namespace qv::platform {

namespace {

// Tells apart pipes made by this process; atomic because several threads may spawn at once.
std::atomic<unsigned> pipe_serial{0};

// A pipe whose read end (ours) is overlapped and not inheritable and whose
// write end (the child's) is inheritable.
std::expected<std::pair<OwnedHandle, OwnedHandle>, SysError> make_output_pipe() {
  // The process id separates running processes, and the tick count separates a later process that
  // reuses the id.
  std::wstring name = L"\\\\.\\pipe\\qv-out-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(pipe_serial.fetch_add(1)) + L"-" +
                      std::to_wstring(::GetTickCount64());
  // Creation fails if the name already exists, and the limit of one instance leaves room for just
  // one writer, opened below.
  OwnedHandle read(::CreateNamedPipeW(name.c_str(),
                                 PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                     FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                 64 * 1024, 0, nullptr));
  if (!read) return std::unexpected(last_error("CreateNamedPipe"));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // Opening the name connects the pipe, so no separate connect call is needed. The child's end is
  // not overlapped, as ordinary programs expect of their output.
  OwnedHandle write(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) return std::unexpected(last_error("open pipe"));
  return std::make_pair(std::move(read), std::move(write));
}

// The environment block: "NAME=value\0...\0\0" in UTF-16.
std::wstring environment_block(const std::vector<std::string>& env) {
  // {"A=1", "B=2"} becomes "A=1\0B=2\0\0"; an empty list becomes two terminators.
  std::wstring block;
  for (const auto& e : env) {
    block += to_wide(e);
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

// ---------------------------------------------------------------- pipes

struct PipeReader::Impl {
  OwnedHandle pipe;
  OwnedHandle event;
  // While a read is pending the kernel writes to ov and buf, so they must not move. Impl lives on
  // the heap, and moving a PipeReader moves just the pointer.
  OVERLAPPED ov{};
  // A read was issued and its result not yet collected; at most one is outstanding.
  bool pending = false;
  bool eof = false;
  char buf[4096];
  std::size_t have = 0;  // completed bytes in buf not yet handed out
  std::size_t offset = 0;

  // Cancelling only requests the stop. The waiting call after it holds the memory until the kernel
  // is done with it.
  ~Impl() {
    if (pending) {
      ::CancelIoEx(pipe.h, &ov);
      DWORD n = 0;
      ::GetOverlappedResult(pipe.h, &ov, &n, TRUE);
    }
  }
};

PipeReader::PipeReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeReader::PipeReader(PipeReader&& o) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&& o) noexcept = default;
PipeReader::~PipeReader() = default;

bool PipeReader::is_open() const { return impl_ && impl_->pipe; }

// Serves leftover bytes first, then end of stream, and otherwise waits on the pending read,
// issuing one if needed. Read{0, true} is a timeout and Read{0, false} the end, so pass a
// non-empty span.
std::expected<PipeReader::Read, SysError> PipeReader::read(
    std::span<char> out, std::optional<std::chrono::milliseconds> timeout) {
  if (!is_open()) return std::unexpected(error_from_code(ERROR_INVALID_HANDLE, "read"));
  Impl& p = *impl_;
  // With 4096 bytes held and room for 1000, four calls give 1000 each and the fifth gives 96,
  // which empties the buffer and resets both counters.
  auto hand_out = [&]() -> Read {
    std::size_t n = std::min(out.size(), p.have - p.offset);
    std::memcpy(out.data(), p.buf + p.offset, n);
    p.offset += n;
    if (p.offset == p.have) p.have = p.offset = 0;
    return Read{n, false};
  };
  if (p.have > p.offset) return hand_out();
  if (p.eof) return Read{0, false};
  if (!p.pending) {
    p.ov = OVERLAPPED{};
    p.ov.hEvent = p.event.h;
    DWORD n = 0;
    if (::ReadFile(p.pipe.h, p.buf, sizeof p.buf, &n, &p.ov)) {
      // Completed at once; the result is collected below like a pending one.
    } else {
      DWORD e = ::GetLastError();
      // A broken pipe means every write end is closed, which is the normal end of the output.
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) {
        p.eof = true;
        return Read{0, false};
      }
      if (e != ERROR_IO_PENDING) return std::unexpected(error_from_code(static_cast<int>(e), "read"));
    }
    p.pending = true;
  }
  // The cap keeps a long timeout from turning into INFINITE, 0xffffffff; no timeout waits for
  // good.
  DWORD wait_ms = timeout ? static_cast<DWORD>(std::min<long long>(timeout->count(), 0x7ffffffe))
                          : INFINITE;
  DWORD w = ::WaitForSingleObject(p.event.h, wait_ms);
  // The read stays pending, so the next call waits on the same one and no output is lost.
  if (w == WAIT_TIMEOUT) return Read{0, true};
  if (w != WAIT_OBJECT_0) return std::unexpected(last_error("wait"));
  DWORD n = 0;
  BOOL ok = ::GetOverlappedResult(p.pipe.h, &p.ov, &n, FALSE);
  // Cleared before the result is checked: the read is over even if it failed, and the destructor
  // must not wait for it.
  p.pending = false;
  if (!ok) {
    DWORD e = ::GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) {
      p.eof = true;
      return Read{0, false};
    }
    return std::unexpected(error_from_code(static_cast<int>(e), "read"));
  }
  // The retry starts with the full timeout again.
  if (n == 0) return read(out, timeout);  // a zero-byte message is no end of stream
  p.have = n;
  p.offset = 0;
  return hand_out();
}

// ---------------------------------------------------------------- children

struct ChildProcess::Impl {
  OwnedHandle process;
  OwnedHandle job;
  DWORD pid = 0;
  // Guards status, which threads in the wait and terminate calls may reach together.
  std::mutex mutex;
  std::optional<ExitStatus> status;
  PipeReader out;
  PipeReader err;

  ~Impl() {
    // Dropping a ChildProcess therefore kills the child and its descendants in the job, not just
    // the handles.
    if (job) ::TerminateJobObject(job.h, 1);
    // Closing the job kills whatever is still in it.
  }

  // Caller holds `mutex`.
  std::expected<std::optional<ExitStatus>, SysError> poll_status(DWORD wait_ms) {
    // Once seen, the exit status is kept, and later calls return it without asking the system.
    if (status) return status;
    DWORD w = ::WaitForSingleObject(process.h, wait_ms);
    if (w == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
    if (w != WAIT_OBJECT_0) return std::unexpected(last_error("wait"));
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.h, &code)) return std::unexpected(last_error("exit code"));
    status = ExitStatus{static_cast<int>(code), 0};
    return status;
  }
};

ChildProcess::ChildProcess(ChildProcess&& o) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept = default;
ChildProcess::~ChildProcess() = default;

bool ChildProcess::valid() const { return impl_ != nullptr; }
std::int64_t ChildProcess::pid() const { return impl_ ? impl_->pid : -1; }

// Hands over the reader once; a second call, or output that was not piped, gives a reader that is
// not open.
PipeReader ChildProcess::take_stdout() { return impl_ ? std::move(impl_->out) : PipeReader(); }
PipeReader ChildProcess::take_stderr() { return impl_ ? std::move(impl_->err) : PipeReader(); }

namespace {

PipeReader reader_of(OwnedHandle pipe) {
  if (!pipe) return PipeReader();
  auto impl = std::make_unique<PipeReader::Impl>();
  impl->pipe = std::move(pipe);
  // Manual reset keeps the event signalled after a wait, until the next ReadFile clears it.
  impl->event = OwnedHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return PipeReader(std::move(impl));
}

}  // namespace

// Prepares the handles, creates the child suspended, puts it in a job, and then lets it run. A
// failure after creation kills the child before returning.
std::expected<ChildProcess, SysError> ChildProcess::spawn(const SpawnOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // The child's input is at its end from the start, and output that is not piped is discarded.
  OwnedHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nul) return std::unexpected(last_error("open NUL"));
  OwnedHandle out_read, out_write, err_read, err_write;
  if (options.pipe_stdout) {
    auto p = make_output_pipe();
    if (!p) return std::unexpected(p.error());
    out_read = std::move(p->first);
    out_write = std::move(p->second);
  }
  if (options.pipe_stderr) {
    auto p = make_output_pipe();
    if (!p) return std::unexpected(p.error());
    err_read = std::move(p->first);
    err_write = std::move(p->second);
  }

  // Only these three handles reach the child, even while other threads
  // create inheritable handles of their own.
  HANDLE std_out = out_write ? out_write.h : nul.h;
  HANDLE std_err = err_write ? err_write.h : nul.h;
  // The null device is listed once, however many streams use it: no pipes give a count of 1, both
  // pipes give 3.
  HANDLE list[3] = {nul.h};
  DWORD count = 1;
  if (std_out != nul.h) list[count++] = std_out;
  if (std_err != nul.h) list[count++] = std_err;
  // The first call is expected to fail; it reports the buffer size needed.
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    return std::unexpected(last_error("attribute list"));
  // Declared after attr_buf, so the list is deleted before its memory is freed.
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } attr_guard{attrs};
  // The attribute refers to the array rather than copying it, so list must outlive CreateProcessW.
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                   count * sizeof(HANDLE), nullptr, nullptr))
    return std::unexpected(last_error("attribute list"));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = std_out;
  si.StartupInfo.hStdError = std_err;
  si.lpAttributeList = attrs;

  std::wstring program = options.program.wstring();
  // CreateProcessW may write to the command line, so it needs a mutable buffer.
  std::wstring cmdline = to_wide(windows_command_line(to_utf8(program), options.args));
  std::wstring env;
  // No environment means the child inherits ours; a present but empty one means it gets no
  // variables.
  if (options.environment) env = environment_block(*options.environment);
  std::wstring cwd = options.working_dir ? options.working_dir->wstring() : std::wstring();

  PROCESS_INFORMATION pi{};
  // Starting suspended keeps the child from creating processes before it is in the job, where they
  // would escape the kill.
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                CREATE_UNICODE_ENVIRONMENT;
  if (!::CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags,
                        options.environment ? env.data() : nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi))
    return std::unexpected(last_error("CreateProcess"));
  OwnedHandle process(pi.hProcess);
  OwnedHandle thread(pi.hThread);

  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job ||
      !::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !::AssignProcessToJobObject(job.h, process.h)) {
    // Saved first, since the cleanup may change the last error. The job may not hold the child
    // yet, so the process is killed directly.
    SysError e = last_error("job object");
    ::TerminateProcess(process.h, 1);
    return std::unexpected(e);
  }
  if (::ResumeThread(thread.h) == static_cast<DWORD>(-1)) {
    SysError e = last_error("resume");
    ::TerminateJobObject(job.h, 1);
    return std::unexpected(e);
  }

  ChildProcess child;
  child.impl_ = std::make_unique<Impl>();
  child.impl_->process = std::move(process);
  child.impl_->job = std::move(job);
  child.impl_->pid = pi.dwProcessId;
  // Our copies of the write ends close when this function returns. If they stayed open, the
  // readers would never see the end of the output.
  child.impl_->out = reader_of(std::move(out_read));
  child.impl_->err = reader_of(std::move(err_read));
  return child;
}

std::expected<std::optional<ExitStatus>, SysError> ChildProcess::try_wait() {
  if (!impl_) return std::unexpected(error_from_code(ERROR_INVALID_HANDLE, "wait"));
  std::lock_guard lock(impl_->mutex);
  return impl_->poll_status(0);
}

std::expected<std::optional<ExitStatus>, SysError> ChildProcess::wait_for(
    std::chrono::milliseconds timeout) {
  if (!impl_) return std::unexpected(error_from_code(ERROR_INVALID_HANDLE, "wait"));
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->status) return impl_->status;
  }
  // Wait without the lock, so terminate() from another thread is not held up.
  DWORD ms = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, 0x7ffffffe));
  // The process handle stays signalled after exit, so several threads can wait here and each then
  // gets the same status.
  DWORD w = ::WaitForSingleObject(impl_->process.h, ms);
  if (w == WAIT_FAILED) return std::unexpected(last_error("wait"));
  std::lock_guard lock(impl_->mutex);
  // A zero wait tells exit from timeout: a child still running gives an empty optional.
  return impl_->poll_status(0);
}

std::expected<ExitStatus, SysError> ChildProcess::wait() {
  for (;;) {
    // Waits in slices of 3600000 ms, which fit the cap in wait_for, and repeats until there is a
    // status or an error.
    auto s = wait_for(std::chrono::hours(1));
    if (!s) return std::unexpected(s.error());
    if (*s) return **s;
  }
}

std::expected<void, SysError> ChildProcess::terminate() {
  if (!impl_) return std::unexpected(error_from_code(ERROR_INVALID_HANDLE, "terminate"));
  std::lock_guard lock(impl_->mutex);
  // A child that has already exited counts as success. Descendants it left behind then stay in the
  // job until the ChildProcess is destroyed.
  if (auto s = impl_->poll_status(0); s && *s) return {};
  // Ends the whole job with exit code 1; the call after it is a fallback that reaches just the
  // child. Neither waits for the exit, so call wait() to see it finish.
  if (::TerminateJobObject(impl_->job.h, 1)) return {};
  if (::TerminateProcess(impl_->process.h, 1)) return {};
  return std::unexpected(last_error("terminate"));
}

}  // namespace qv::platform
