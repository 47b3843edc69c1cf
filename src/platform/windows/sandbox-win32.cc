// Agent commands on Windows. A contained command runs under a restricted,
// write-restricted token whose restricting SIDs are a sandbox SID derived
// from its folder, RESTRICTED, Everyone and the logon SID: it may write only
// where a DACL grants one of them, so the folders it may change get an
// allow entry for the sandbox SID and the config and hooks of each
// repository in them a deny entry, while jobs run there
// (workspace_entries-win32.h). Every command runs suspended into a kill-on-close job object
// (memory and process limits for a contained one), is resumed, drained by
// two reader threads and waited for with its time-out.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/error.h"
#include "platform/sandbox.h"
#include "platform/windows/owned_handle-win32.h"
#include "platform/windows/restricted_token-win32.h"
#include "platform/windows/workspace_entries-win32.h"
#include "platform/windows/wide-win32.h"
#include "platform/windows_launch.h"

namespace qv::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using namespace sandbox_win;

// ---------------------------------------------------------------- token, job

std::expected<OwnedHandle, LaunchError> sandbox_win::create_restricted_token(PSID sandbox_sid) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(),
                          TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, &raw))
    return std::unexpected(os_error("OpenProcessToken"));
  OwnedHandle process_token(raw);
  auto restricted_sid = string_sid_to_sid(L"S-1-5-12");
  auto everyone = string_sid_to_sid(L"S-1-1-0");
  if (!restricted_sid) return std::unexpected(restricted_sid.error());
  if (!everyone) return std::unexpected(everyone.error());

  // The logon SID: TokenLogonSid, else the token group marked as one.
  std::vector<unsigned char> logon_buf;
  PSID logon = nullptr;
  auto read_info = [&](TOKEN_INFORMATION_CLASS cls) -> bool {
    DWORD n = 0;
    ::GetTokenInformation(process_token.h, cls, nullptr, 0, &n);
    if (n == 0) return false;
    logon_buf.assign(n, 0);
    return ::GetTokenInformation(process_token.h, cls, logon_buf.data(), n, &n) != 0;
  };
  if (read_info(TokenLogonSid)) {
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(logon_buf.data());
    if (groups->GroupCount > 0) logon = groups->Groups[0].Sid;
  }
  if (!logon && read_info(TokenGroups)) {
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(logon_buf.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i)
      if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) == SE_GROUP_LOGON_ID && groups->Groups[i].Sid) {
        logon = groups->Groups[i].Sid;
        break;
      }
  }
  SID_AND_ATTRIBUTES restricting[4] = {{sandbox_sid, 0}, {restricted_sid->p, 0}, {everyone->p, 0}, {logon, 0}};
  const DWORD count = logon ? 4 : 3;
  HANDLE token_raw = nullptr;
  if (!::CreateRestrictedToken(process_token.h, DISABLE_MAX_PRIVILEGE | WRITE_RESTRICTED, 0, nullptr, 0, nullptr,
                               count, restricting, &token_raw))
    return std::unexpected(os_error("CreateRestrictedToken"));
  OwnedHandle token(token_raw);

  // Objects the command creates stay usable under the restricted token.
  std::vector<unsigned char> dacl_buf;
  PACL current = nullptr;
  {
    DWORD n = 0;
    ::GetTokenInformation(token.h, TokenDefaultDacl, nullptr, 0, &n);
    if (n > 0) {
      dacl_buf.assign(n, 0);
      if (::GetTokenInformation(token.h, TokenDefaultDacl, dacl_buf.data(), n, &n))
        current = reinterpret_cast<TOKEN_DEFAULT_DACL*>(dacl_buf.data())->DefaultDacl;
    }
  }
  EXPLICIT_ACCESS_W entries[3]{};
  PSID grantees[3] = {sandbox_sid, restricted_sid->p, logon};
  const DWORD entry_count = logon ? 3 : 2;
  for (DWORD i = 0; i < entry_count; ++i) {
    entries[i].grfAccessPermissions = GENERIC_ALL;
    entries[i].grfAccessMode = GRANT_ACCESS;
    entries[i].grfInheritance = NO_INHERITANCE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(grantees[i]);
  }
  PACL merged = nullptr;
  if (const DWORD e = ::SetEntriesInAclW(entry_count, entries, current, &merged); e != ERROR_SUCCESS)
    return std::unexpected(LaunchError{LaunchError::Kind::os, error_from_code(static_cast<int>(e), "SetEntriesInAcl").message()});
  LocalMem merged_guard(merged);
  TOKEN_DEFAULT_DACL dd{merged};
  if (!::SetTokenInformation(token.h, TokenDefaultDacl, &dd, sizeof dd))
    return std::unexpected(os_error("SetTokenInformation"));
  return token;
}

namespace {

std::expected<OwnedHandle, LaunchError> assign_limited_job_object(HANDLE process, std::optional<std::uint64_t> memory,
                                                             std::optional<std::uint32_t> processes) {
  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(os_error("CreateJobObject"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (memory) {
    info.JobMemoryLimit = static_cast<SIZE_T>(*memory);
    info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
  }
  if (processes) {
    info.BasicLimitInformation.ActiveProcessLimit = std::max<std::uint32_t>(*processes, 1);
    info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
  }
  if (!::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info) ||
      !::AssignProcessToJobObject(job.h, process))
    return std::unexpected(os_error("job object"));
  return job;
}

// ---------------------------------------------------------------- output

std::expected<std::pair<OwnedHandle, OwnedHandle>, LaunchError> create_inheritable_pipe() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return std::unexpected(os_error("CreatePipe"));
  OwnedHandle read(r), write(w);
  if (!::SetHandleInformation(read.h, HANDLE_FLAG_INHERIT, 0)) return std::unexpected(os_error("SetHandleInformation"));
  return std::make_pair(std::move(read), std::move(write));
}

// One output stream read to its end by a thread of its own. The thread
// holds this, and the pipe's read end, for as long as it reads: a process
// that outlived the job (one the job could not end) may keep the write
// end open, and the job must still end.
struct StreamReader {
  OwnedHandle pipe;
  std::size_t cap = 0;
  std::mutex mu;
  std::condition_variable finished;
  CapturedStream stream;  // guarded by mu
  bool done = false;      // guarded by mu

  static std::shared_ptr<StreamReader> start(OwnedHandle pipe, std::size_t cap) {
    auto r = std::make_shared<StreamReader>();
    r->pipe = std::move(pipe);
    r->cap = cap;
    std::thread([r] { r->read(); }).detach();
    return r;
  }

  void read() {
    char buf[4096];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(pipe.h, buf, sizeof buf, &n, nullptr) || n == 0) break;
      std::lock_guard lock(mu);
      const std::size_t held = stream.bytes.size();
      const std::size_t take = held >= cap ? 0 : std::min<std::size_t>(n, cap - held);
      stream.bytes.append(buf, take);
      if (take < n) stream.truncated = true;
    }
    std::lock_guard lock(mu);
    done = true;
    finished.notify_all();
  }

  // What was read, once the stream has ended or `deadline` has passed;
  // false when it had not ended by then.
  bool take(std::chrono::steady_clock::time_point deadline, CapturedStream& out) {
    std::unique_lock lock(mu);
    const bool ended = finished.wait_until(lock, deadline, [&] { return done; });
    out = stream;
    return ended;
  }
};

// Windows wants the block's names in order, case ignored.
std::wstring environment_block(std::vector<std::pair<std::string, std::string>> env) {
  auto upper = [](std::string t) {
    for (char& ch : t) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    return t;
  };
  std::stable_sort(env.begin(), env.end(),
                   [&](const auto& a, const auto& b) { return upper(a.first) < upper(b.first); });
  std::wstring block;
  for (const auto& [k, v] : env) {
    block += to_wide(k + "=" + v);
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

void set_child_error_mode_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetErrorMode(::SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); });
}

std::optional<std::string> decode_code_page(const std::string& bytes, UINT cp, bool strict) {
  if (bytes.size() > 2'147'483'647u) return std::nullopt;
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int n = ::MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), w.data(), n) <= 0)
    return std::nullopt;
  return to_utf8(w);
}

bool is_file(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(to_wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::expected<ResolvedLaunch, LaunchError> resolve_launch(LaunchShell shell, const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          const std::string& command) {
  auto var = [](const wchar_t* name) -> std::optional<std::string> {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring v(n, L'\0');
    v.resize(::GetEnvironmentVariableW(name, v.data(), n));
    return to_utf8(v);
  };
  return resolve_windows_launch(shell, program, args, command, WindowsLaunchContext{var(L"SystemRoot"), var(L"PATH"), &is_file});
}

std::expected<ContainedResult, LaunchError> run_contained(const ContainedCommand& c) {
  if (is_cancelled(c.cancel)) return std::unexpected(interrupted());
  SandboxAccess access;
  if (c.contained) {
    auto prepared = prepare_sandbox_access(c.working_dir, c.scratch_dir, c.writable_working_dir, c.cancel,
                                           c.access_record, dacl_entry_writer());
    if (!prepared) return std::unexpected(prepared.error());
    access = std::move(*prepared);
  }
  if (is_cancelled(c.cancel)) return std::unexpected(interrupted());
  auto out = create_inheritable_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = create_inheritable_pipe();
  if (!err) return std::unexpected(err.error());
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  OwnedHandle nul(::CreateFileW(L"NUL", FILE_GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul) return std::unexpected(os_error("open NUL"));

  // Only the three standard handles are inherited.
  HANDLE list[3] = {nul.h, out->second.h, err->second.h};
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return std::unexpected(os_error("attribute list"));
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } attr_guard{attrs};
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, sizeof list, nullptr, nullptr))
    return std::unexpected(os_error("attribute list"));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = out->second.h;
  si.StartupInfo.hStdError = err->second.h;
  si.lpAttributeList = attrs;

  std::wstring application = c.launch.program.wstring();
  std::wstring command_line = to_wide(c.launch.command_line);
  std::wstring env = environment_block(c.environment);
  std::wstring cwd = c.working_dir.wstring();
  set_child_error_mode_once();
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION pi{};
  BOOL created = FALSE;
  if (c.contained) {
    auto token = create_restricted_token(access.sid.p);
    if (!token) return std::unexpected(token.error());
    created = ::CreateProcessAsUserW(token->h, application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                     flags, env.data(), cwd.c_str(), &si.StartupInfo, &pi);
  } else {
    created = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                               cwd.c_str(), &si.StartupInfo, &pi);
  }
  const LaunchError create_error = created ? LaunchError{} : os_error("CreateProcess");
  out->second.reset();
  err->second.reset();
  nul.reset();
  if (!created) return std::unexpected(create_error);
  OwnedHandle process(pi.hProcess), thread(pi.hThread);
  auto job = assign_limited_job_object(process.h, c.contained ? c.memory_bytes : std::nullopt,
                                       c.contained ? c.max_processes : std::nullopt);
  if (!job) {
    ::TerminateProcess(process.h, 1);
    return std::unexpected(job.error());
  }
  if (::ResumeThread(thread.h) == static_cast<DWORD>(-1)) {
    const LaunchError e = os_error("ResumeThread");
    ::TerminateJobObject(job->h, 1);
    return std::unexpected(e);
  }
  thread.reset();

  ContainedResult result;
  // Repositories the search before the job could not protect fail the job.
  result.git_unchecked = std::move(access.unprotected);
  auto out_reader = StreamReader::start(std::move(out->first), c.output_cap);
  auto err_reader = StreamReader::start(std::move(err->first), c.output_cap);
  const auto deadline = Clock::now() + c.timeout;
  std::optional<LaunchError> exit_unreadable;
  for (;;) {
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    if (::WaitForSingleObject(process.h, 50) == WAIT_OBJECT_0) {
      // The handle is signalled, so the process has ended: any exit code,
      // 259 included, is its own.
      DWORD code = 0;
      if (!::GetExitCodeProcess(process.h, &code)) exit_unreadable = os_error("GetExitCodeProcess");
      else result.exit_code = static_cast<int>(code);
      break;
    }
    if (is_cancelled(c.cancel)) {
      result.cancelled = true;
      break;
    }
  }
  // Always: after a natural exit this ends what the command left running.
  // An end that cannot be made sure of is reported, never taken for done.
  if (!::TerminateJobObject(job->h, 1)) {
    result.stop_failure = "the job could not be terminated: " + os_error("TerminateJobObject").text;
  } else if (::WaitForSingleObject(process.h, 5000) != WAIT_OBJECT_0) {
    result.stop_failure = "the command did not end within 5 s of its job being terminated";
  }
  process.reset();
  job->reset();
  access.handles.clear();
  // Once the job has ended, its output ends with it; what keeps it open
  // longer is a process the job did not end, which is reported.
  const auto output_deadline = Clock::now() + std::chrono::seconds(2);
  const bool out_ended = out_reader->take(output_deadline, result.out);
  const bool err_ended = err_reader->take(output_deadline, result.err);
  if (!(out_ended && err_ended) && !result.stop_failure)
    result.stop_failure = "a process the job did not end still holds the command's output";
  if (exit_unreadable) return std::unexpected(*exit_unreadable);
  return result;
}

SandboxBackend native_sandbox_backend() { return SandboxBackend::windows_restricted_token; }

SandboxProbe probe_sandbox(const fs::path& scratch_dir) {
  return probe_containment(SandboxBackend::windows_restricted_token, scratch_dir, run_contained);
}

void remove_leftovers_of_earlier_runs(const fs::path& access_record) {
  if (!access_record.empty()) remove_listed_access_entries(access_record, dacl_entry_writer());
}

std::uint64_t default_exec_memory_limit() {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  if (!::GlobalMemoryStatusEx(&m)) return exec_memory_limit_for_total(0);
  return exec_memory_limit_for_total(m.ullTotalPhys);
}

namespace {

// The system locale's code page, which a command's console uses. Not
// CP_OEMCP or CP_ACP: this program's manifest makes both UTF-8 for itself.
UINT system_code_page(LCTYPE which, UINT fallback) {
  DWORD cp = 0;
  if (::GetLocaleInfoEx(LOCALE_NAME_SYSTEM_DEFAULT, which | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&cp),
                        sizeof cp / sizeof(wchar_t)) == 0 ||
      cp == 0 || cp == CP_UTF8)
    return fallback;
  return cp;
}

}  // namespace

std::optional<std::string> decode_with_console_code_pages(const std::string& bytes) {
  static const UINT oem = system_code_page(LOCALE_IDEFAULTCODEPAGE, 437);
  static const UINT ansi = system_code_page(LOCALE_IDEFAULTANSICODEPAGE, 1252);
  if (auto t = decode_code_page(bytes, oem, true)) return t;
  if (auto t = decode_code_page(bytes, ansi, true)) return t;
  return decode_code_page(bytes, oem, false);
}

}  // namespace qv::platform
