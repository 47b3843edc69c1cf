// Agent commands on Windows. A contained command runs under a restricted,
// write-restricted token whose restricting SIDs are a sandbox SID derived
// from its folder, RESTRICTED, Everyone and the logon SID: it may write only
// where a DACL grants one of them, so the folders it may change get an
// allow entry for the sandbox SID and the repository's config and hooks a
// deny entry. Every command runs suspended into a kill-on-close job object
// (memory and process limits for a contained one), is resumed, drained by
// two reader threads and waited for with its time-out.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/error.h"
#include "platform/sandbox.h"
#include "platform/windows/owned_handle-win32.h"
#include "platform/windows/wide-win32.h"
#include "platform/windows_launch.h"

namespace qv::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Memory that the system allocated with LocalAlloc.
struct LocalMem {
  void* p = nullptr;
  LocalMem() = default;
  explicit LocalMem(void* v) : p(v) {}
  LocalMem(LocalMem&& o) noexcept : p(o.p) { o.p = nullptr; }
  LocalMem& operator=(LocalMem&& o) noexcept {
    if (this != &o) {
      if (p) ::LocalFree(p);
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  LocalMem(const LocalMem&) = delete;
  ~LocalMem() {
    if (p) ::LocalFree(p);
  }
};

LaunchError os_error(const char* what) { return LaunchError{LaunchError::Kind::os, last_error(what).message()}; }
LaunchError interrupted() { return LaunchError{LaunchError::Kind::interrupted, "cancelled"}; }

bool is_cancelled(const std::atomic<bool>* c) { return c && c->load(); }

std::expected<LocalMem, LaunchError> string_sid_to_sid(const std::wstring& text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(text.c_str(), &sid)) return std::unexpected(os_error("ConvertStringSidToSid"));
  return LocalMem(sid);
}

// The folder's final path (with its extended-length prefix), or the path
// as given when it cannot be opened.
std::wstring final_path_text(const fs::path& p) {
  OwnedHandle h(::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h) {
    wchar_t buf[32768];
    const DWORD n = ::GetFinalPathNameByHandleW(h.h, buf, 32768, FILE_NAME_NORMALIZED);
    if (n > 0 && n < 32768) return std::wstring(buf, n);
  }
  return p.wstring();
}

std::expected<LocalMem, LaunchError> workspace_sandbox_sid(const fs::path& folder) {
  return string_sid_to_sid(to_wide(workspace_sid_text(to_utf8(final_path_text(folder)))));
}

// ---------------------------------------------------------------- DACLs

constexpr DWORD kAllowMask = 0x1301FF;
constexpr DWORD kDenyMask = 0xD0156;

std::expected<OwnedHandle, LaunchError> open_for_dacl(const fs::path& p, bool write) {
  OwnedHandle h(::CreateFileW(p.c_str(), READ_CONTROL | (write ? WRITE_DAC : 0),
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return std::unexpected(os_error("open for access entries"));
  return h;
}

struct Dacl {
  std::vector<unsigned char> descriptor;
  PACL acl = nullptr;
};

std::expected<Dacl, LaunchError> read_dacl(HANDLE h) {
  DWORD needed = 0;
  ::GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(os_error("read access entries"));
  Dacl d;
  d.descriptor.resize(std::max<DWORD>(needed, 1));
  if (!::GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, d.descriptor.data(),
                                 static_cast<DWORD>(d.descriptor.size()), &needed))
    return std::unexpected(os_error("read access entries"));
  BOOL present = FALSE, defaulted = FALSE;
  if (!::GetSecurityDescriptorDacl(d.descriptor.data(), &present, &d.acl, &defaulted))
    return std::unexpected(os_error("read access entries"));
  if (!present) d.acl = nullptr;
  return d;
}

bool dacl_has_sid_ace(PACL acl, PSID sid, bool deny, bool folder) {
  if (!acl) return false;
  ACL_SIZE_INFORMATION info{};
  if (!::GetAclInformation(acl, &info, sizeof info, AclSizeInformation) || info.AceCount == 0) return false;
  const DWORD mask = deny ? kDenyMask : kAllowMask;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != (deny ? ACCESS_DENIED_ACE_TYPE : ACCESS_ALLOWED_ACE_TYPE)) continue;
    // Allowed and denied entries share their layout.
    auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((entry->Mask & mask) != mask) continue;
    if (!::EqualSid(reinterpret_cast<PSID>(&entry->SidStart), sid)) continue;
    if (folder && (header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) !=
                      (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE))
      continue;
    return true;
  }
  return false;
}

std::expected<void, LaunchError> set_sid_entry(const fs::path& p, PSID sid, bool folder, bool deny) {
  auto h = open_for_dacl(p, true);
  if (!h) return std::unexpected(h.error());
  auto dacl = read_dacl(h->h);
  if (!dacl) return std::unexpected(dacl.error());
  if (dacl_has_sid_ace(dacl->acl, sid, deny, folder)) return {};
  EXPLICIT_ACCESS_W ea{};
  ea.grfAccessPermissions = deny ? kDenyMask : kAllowMask;
  ea.grfAccessMode = deny ? DENY_ACCESS : GRANT_ACCESS;
  ea.grfInheritance = folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : NO_INHERITANCE;
  ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  ea.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  ea.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  PACL merged = nullptr;
  if (const DWORD e = ::SetEntriesInAclW(1, &ea, dacl->acl, &merged); e != ERROR_SUCCESS)
    return std::unexpected(LaunchError{LaunchError::Kind::os, error_from_code(static_cast<int>(e), "SetEntriesInAcl").message()});
  LocalMem merged_guard(merged);
  SECURITY_DESCRIPTOR sd{};
  if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, merged, FALSE) ||
      !::SetKernelObjectSecurity(h->h, DACL_SECURITY_INFORMATION, &sd))
    return std::unexpected(os_error("write access entries"));
  return {};
}

OwnedHandle open_pinning_handle(const fs::path& p) {
  return OwnedHandle(::CreateFileW(p.c_str(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

struct EntryKind {
  bool exists = false;
  bool folder = false;
  bool reparse = false;
};

EntryKind entry_kind(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return {};
  return {true, (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
          (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

std::vector<std::wstring> list_names(const fs::path& folder, bool& ok) {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW d{};
  HANDLE f = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  ok = f != INVALID_HANDLE_VALUE;
  if (!ok) return out;
  do {
    const std::wstring name = d.cFileName;
    if (name != L"." && name != L"..") out.push_back(name);
  } while (::FindNextFileW(f, &d));
  ::FindClose(f);
  return out;
}

bool same_path_text(const fs::path& a, const fs::path& b) {
  auto trim = [](std::wstring s) {
    while (!s.empty() && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
    return s;
  };
  return trim(a.wstring()) == trim(b.wstring());
}

bool skipped_folder(const std::wstring& name) {
  std::string n = to_utf8(name);
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* s : {"venv", ".venv", ".cache", "appdata", ".pnpm-store", "__pycache__", "node_modules",
                        "$recycle.bin", "system volume information"})
    if (n == s) return true;
  return false;
}

std::mutex& workspace_grant_lock() {
  static std::mutex m;
  return m;
}
// Folders whose whole tree was walked in this run. A walk that stopped at
// its time or entry budget is not recorded: the next launch walks again
// (entries already granted cost one DACL read each).
std::set<std::wstring>& completed_walks() {
  static std::set<std::wstring> s;
  return s;
}

using Handles = std::vector<OwnedHandle>;

std::expected<Handles, LaunchError> protect_git_metadata(const fs::path& cwd, PSID sid, const std::atomic<bool>* cancel) {
  Handles handles;
  const fs::path git = cwd / L".git";
  const EntryKind g = entry_kind(git);
  if (!g.exists || !g.folder || g.reparse) return handles;
  auto pin = [&](const fs::path& p) -> std::expected<void, LaunchError> {
    OwnedHandle h = open_pinning_handle(p);
    if (!h) return std::unexpected(os_error("pin repository metadata"));
    handles.push_back(std::move(h));
    return {};
  };
  if (auto r = pin(git); !r) return std::unexpected(r.error());
  const fs::path config = git / L"config";
  if (const EntryKind k = entry_kind(config); k.exists && !k.folder && !k.reparse) {
    if (auto r = set_sid_entry(config, sid, false, true); !r) return std::unexpected(r.error());
    if (auto r = pin(config); !r) return std::unexpected(r.error());
  }
  const fs::path hooks = git / L"hooks";
  const EntryKind hk = entry_kind(hooks);
  if (!hk.exists || !hk.folder || hk.reparse) return handles;
  if (auto r = set_sid_entry(hooks, sid, true, true); !r) return std::unexpected(r.error());
  if (auto r = pin(hooks); !r) return std::unexpected(r.error());
  std::deque<fs::path> queue{hooks};
  std::size_t count = 0;
  while (!queue.empty()) {
    if (is_cancelled(cancel)) return std::unexpected(interrupted());
    const fs::path folder = queue.front();
    queue.pop_front();
    bool ok = false;
    const auto names = list_names(folder, ok);
    if (!ok) return std::unexpected(os_error("list repository hooks"));
    if (count >= 1500) continue;
    for (const auto& name : names) {
      if (is_cancelled(cancel)) return std::unexpected(interrupted());
      const fs::path p = folder / name;
      const EntryKind k = entry_kind(p);
      if (!k.exists) return std::unexpected(os_error("read repository hooks"));
      if (k.reparse) continue;
      if (auto r = set_sid_entry(p, sid, k.folder, true); !r) return std::unexpected(r.error());
      if (handles.size() <= 63)
        if (auto r = pin(p); !r) return std::unexpected(r.error());
      if (k.folder) queue.push_back(p);
      if (++count >= 1500) break;
    }
  }
  return handles;
}

struct SandboxAccess {
  LocalMem sid;
  Handles handles;
};

std::expected<SandboxAccess, LaunchError> prepare_sandbox_access(const fs::path& cwd, const fs::path& scratch,
                                                                 bool needs_write, const std::atomic<bool>* cancel) {
  SandboxAccess access;
  if (!needs_write) {
    auto sid = workspace_sandbox_sid(scratch);
    if (!sid) return std::unexpected(sid.error());
    if (auto r = set_sid_entry(scratch, sid->p, true, false); !r) return std::unexpected(r.error());
    access.sid = std::move(*sid);
    return access;
  }
  auto sid = workspace_sandbox_sid(cwd);
  if (!sid) return std::unexpected(sid.error());
  PSID s = sid->p;
  const std::wstring key = final_path_text(cwd);
  auto granted = [&]() -> std::expected<bool, LaunchError> {
    auto h = open_for_dacl(cwd, false);
    if (!h) return std::unexpected(h.error());
    auto d = read_dacl(h->h);
    if (!d) return std::unexpected(d.error());
    return dacl_has_sid_ace(d->acl, s, false, true) && completed_walks().contains(key);
  };
  std::unique_lock lock(workspace_grant_lock());
  if (is_cancelled(cancel)) return std::unexpected(interrupted());
  auto done = granted();
  if (!done) return std::unexpected(done.error());
  if (!*done) {
    if (auto r = set_sid_entry(cwd, s, true, false); !r) return std::unexpected(r.error());
    const fs::path hooks = cwd / L".git" / L"hooks", config = cwd / L".git" / L"config";
    const auto started = Clock::now();
    std::deque<fs::path> queue{cwd};
    std::size_t count = 0;
    bool complete = true;
    while (!queue.empty() && complete) {
      if (count >= 1500 || Clock::now() - started > std::chrono::milliseconds(800)) {
        complete = false;
        break;
      }
      if (is_cancelled(cancel)) return std::unexpected(interrupted());
      const fs::path folder = queue.front();
      queue.pop_front();
      bool ok = false;
      for (const auto& name : list_names(folder, ok)) {
        if (is_cancelled(cancel)) return std::unexpected(interrupted());
        if (count >= 1500 || Clock::now() - started > std::chrono::milliseconds(800)) {
          complete = false;
          break;
        }
        const fs::path p = folder / name;
        if (same_path_text(p, hooks) || same_path_text(p, config)) continue;
        const EntryKind k = entry_kind(p);
        if (!k.exists || k.reparse) continue;
        if (k.folder && skipped_folder(name)) continue;
        (void)set_sid_entry(p, s, k.folder, false);
        if (k.folder) queue.push_back(p);
        ++count;
      }
    }
    if (complete) completed_walks().insert(key);
  }
  auto handles = protect_git_metadata(cwd, s, cancel);
  if (!handles) return std::unexpected(handles.error());
  lock.unlock();
  if (auto r = set_sid_entry(scratch, s, true, false); !r) return std::unexpected(r.error());
  access.sid = std::move(*sid);
  access.handles = std::move(*handles);
  return access;
}

// ---------------------------------------------------------------- token, job

std::expected<OwnedHandle, LaunchError> create_restricted_token(PSID sandbox_sid) {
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

void read_capped_output(HANDLE h, std::size_t cap, CapturedStream& out) {
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
    const std::size_t held = out.bytes.size();
    const std::size_t take = held >= cap ? 0 : std::min<std::size_t>(n, cap - held);
    out.bytes.append(buf, take);
    if (take < n) out.truncated = true;
  }
}

std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& env) {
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
    auto prepared = prepare_sandbox_access(c.working_dir, c.scratch_dir, c.writable_working_dir, c.cancel);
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
  std::thread out_reader([&, h = out->first.h] { read_capped_output(h, c.output_cap, result.out); });
  std::thread err_reader([&, h = err->first.h] { read_capped_output(h, c.output_cap, result.err); });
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
  out_reader.join();
  err_reader.join();
  if (exit_unreadable) return std::unexpected(*exit_unreadable);
  return result;
}

SandboxBackend native_sandbox_backend() { return SandboxBackend::windows_restricted_token; }

SandboxProbe probe_sandbox(const fs::path& scratch_dir) {
  return probe_containment(SandboxBackend::windows_restricted_token, scratch_dir, run_contained);
}

SandboxLimitSupport sandbox_limit_support() { return SandboxLimitSupport{true, true, true}; }

std::uint64_t default_exec_memory_limit() {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  if (!::GlobalMemoryStatusEx(&m)) return exec_memory_limit_for_total(0);
  return exec_memory_limit_for_total(m.ullTotalPhys);
}

std::optional<std::string> decode_with_console_code_pages(const std::string& bytes) {
  if (auto t = decode_code_page(bytes, CP_OEMCP, true)) return t;
  if (auto t = decode_code_page(bytes, CP_ACP, true)) return t;
  return decode_code_page(bytes, CP_OEMCP, false);
}

}  // namespace qv::platform
