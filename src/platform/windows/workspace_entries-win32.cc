#include "platform/windows/workspace_entries-win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/windows/wide-win32.h"
#include "platform/windows_launch.h"

namespace qv::platform::sandbox_win {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

LaunchError os_error(const char* what) { return LaunchError{LaunchError::Kind::os, last_error(what).message()}; }
LaunchError interrupted() { return LaunchError{LaunchError::Kind::interrupted, "cancelled"}; }

std::expected<LocalMem, LaunchError> string_sid_to_sid(const std::wstring& text) {
  PSID sid = nullptr;
  if (!::ConvertStringSidToSidW(text.c_str(), &sid)) return std::unexpected(os_error("ConvertStringSidToSid"));
  return LocalMem(sid);
}

namespace {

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

}  // namespace

std::expected<LocalMem, LaunchError> workspace_sandbox_sid(const fs::path& folder) {
  return string_sid_to_sid(to_wide(workspace_sid_text(to_utf8(final_path_text(folder)))));
}

namespace {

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

std::expected<void, LaunchError> add_sid_entry(const fs::path& p, PSID sid, bool folder, bool deny) {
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


// Every allowed and denied entry of `sid` out of the object's DACL. The
// copies that children inherited are entries of their own DACLs.
std::expected<void, LaunchError> remove_sid_entries(const fs::path& p, PSID sid) {
  auto h = open_for_dacl(p, true);
  if (!h) return std::unexpected(h.error());
  auto dacl = read_dacl(h->h);
  if (!dacl) return std::unexpected(dacl.error());
  if (!dacl->acl) return {};
  ACL_SIZE_INFORMATION info{};
  if (!::GetAclInformation(dacl->acl, &info, sizeof info, AclSizeInformation))
    return std::unexpected(os_error("read access entries"));
  std::vector<void*> kept;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl->acl, i, &ace)) return std::unexpected(os_error("read access entries"));
    const auto* header = static_cast<ACE_HEADER*>(ace);
    const bool ours = (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) &&
                      ::EqualSid(reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart), sid);
    if (!ours) kept.push_back(ace);
  }
  if (kept.size() == info.AceCount) return {};
  std::vector<unsigned char> buf(std::max<std::size_t>(info.AclBytesInUse, sizeof(ACL)));
  auto* acl = reinterpret_cast<PACL>(buf.data());
  if (!::InitializeAcl(acl, static_cast<DWORD>(buf.size()), ACL_REVISION))
    return std::unexpected(os_error("write access entries"));
  for (void* ace : kept)
    if (!::AddAce(acl, ACL_REVISION, MAXDWORD, ace, static_cast<ACE_HEADER*>(ace)->AceSize))
      return std::unexpected(os_error("write access entries"));
  SECURITY_DESCRIPTOR sd{};
  if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !::SetKernelObjectSecurity(h->h, DACL_SECURITY_INFORMATION, &sd))
    return std::unexpected(os_error("write access entries"));
  return {};
}

class DaclWriter final : public EntryWriter {
 public:
  std::expected<void, LaunchError> add(const fs::path& p, PSID sid, bool folder, bool deny) override {
    return add_sid_entry(p, sid, folder, deny);
  }
  std::expected<bool, LaunchError> granted(const fs::path& folder, PSID sid) override {
    auto h = open_for_dacl(folder, false);
    if (!h) return std::unexpected(h.error());
    auto d = read_dacl(h->h);
    if (!d) return std::unexpected(d.error());
    return dacl_has_sid_ace(d->acl, sid, false, true);
  }
  std::expected<void, LaunchError> remove(const fs::path& p, PSID sid) override { return remove_sid_entries(p, sid); }
};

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


// The working folder's entries, its repository's deny entries and what
// the tree's children inherited during the jobs, breadth-first over at most
// 20,000 entries, more than a grant walk reaches. An entry that fails is
// passed over: the rest still goes.
void remove_workspace_entries(const fs::path& cwd, EntryWriter& writer) {
  auto sid = workspace_sandbox_sid(cwd);
  if (!sid) return;
  (void)writer.remove(cwd, sid->p);
  std::deque<fs::path> queue{cwd};
  std::size_t count = 0;
  while (!queue.empty() && count < 20'000) {
    const fs::path folder = queue.front();
    queue.pop_front();
    bool ok = false;
    for (const auto& name : list_names(folder, ok)) {
      const fs::path p = folder / name;
      const EntryKind k = entry_kind(p);
      if (!k.exists || k.reparse) continue;
      (void)writer.remove(p, sid->p);
      if (k.folder) queue.push_back(p);
      if (++count >= 20'000) break;
    }
  }
}

// The working folders whose entries are in place, each with the jobs using
// it; guarded by the workspace grant lock.
struct LiveFolder {
  fs::path folder;
  std::size_t jobs = 0;
  EntryWriter* writer = nullptr;
};
struct LiveFolders {
  std::map<std::wstring, LiveFolder> folders;  // by final path
  fs::path record;
};
LiveFolders& live_folders() {
  static LiveFolders l;
  return l;
}

// The record: one UTF-8 line per folder, written through a temporary file;
// gone when no folder holds entries.
void save_record(const LiveFolders& l) {
  if (l.record.empty()) return;
  if (l.folders.empty()) {
    (void)remove_file(l.record);
    return;
  }
  std::string text;
  for (const auto& [key, f] : l.folders) text += to_utf8(f.folder.wstring()) + "\n";
  fs::path tmp = l.record;
  tmp += L".tmp";
  (void)remove_file(tmp);
  auto file = WriteFile::create_new(tmp);
  if (!file || !file->write_all(text) || !file->sync() || !file->close() || !rename_replace(tmp, l.record))
    (void)remove_file(tmp);
}

using Handles = std::vector<OwnedHandle>;

std::expected<Handles, LaunchError> protect_git_metadata(const fs::path& cwd, PSID sid, const std::atomic<bool>* cancel,
                                                     EntryWriter& writer) {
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
  // A repository without its config or hooks folder gets an empty one, so
  // that the command cannot make them (.git itself is granted) with
  // settings or hooks that run at the user's next git command. Where this
  // process cannot make one, neither can the command.
  const fs::path config = git / L"config";
  if (!entry_kind(config).exists) {
    OwnedHandle made(
        ::CreateFileW(config.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (const EntryKind k = entry_kind(config); k.exists && !k.folder && !k.reparse) {
    if (auto r = writer.add(config, sid, false, true); !r) return std::unexpected(r.error());
    if (auto r = pin(config); !r) return std::unexpected(r.error());
  }
  const fs::path hooks = git / L"hooks";
  if (!entry_kind(hooks).exists) ::CreateDirectoryW(hooks.c_str(), nullptr);
  const EntryKind hk = entry_kind(hooks);
  if (!hk.exists || !hk.folder || hk.reparse) return handles;
  if (auto r = writer.add(hooks, sid, true, true); !r) return std::unexpected(r.error());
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
      if (auto r = writer.add(p, sid, k.folder, true); !r) return std::unexpected(r.error());
      if (handles.size() <= 63)
        if (auto r = pin(p); !r) return std::unexpected(r.error());
      if (k.folder) queue.push_back(p);
      if (++count >= 1500) break;
    }
  }
  return handles;
}

}  // namespace

EntryWriter& dacl_entry_writer() {
  static DaclWriter w;
  return w;
}

struct WorkspaceUses {
  // Under the workspace grant lock.
  static WorkspaceUse add(const std::wstring& key, const fs::path& folder, const fs::path& record, EntryWriter& writer) {
    LiveFolders& l = live_folders();
    if (!record.empty()) l.record = record;
    auto [it, added] = l.folders.try_emplace(key, LiveFolder{folder, 0, &writer});
    ++it->second.jobs;
    if (added) save_record(l);
    WorkspaceUse use;
    use.key_ = key;
    return use;
  }
};

WorkspaceUse::WorkspaceUse(WorkspaceUse&& o) noexcept : key_(std::exchange(o.key_, {})) {}

WorkspaceUse& WorkspaceUse::operator=(WorkspaceUse&& o) noexcept {
  if (this != &o) {
    release();
    key_ = std::exchange(o.key_, {});
  }
  return *this;
}

WorkspaceUse::~WorkspaceUse() { release(); }

void WorkspaceUse::release() {
  if (key_.empty()) return;
  std::lock_guard lock(workspace_grant_lock());
  LiveFolders& l = live_folders();
  if (auto it = l.folders.find(key_); it != l.folders.end() && --it->second.jobs == 0) {
    remove_workspace_entries(it->second.folder, *it->second.writer);
    completed_walks().erase(key_);
    l.folders.erase(it);
    save_record(l);
  }
  key_.clear();
}

std::expected<SandboxAccess, LaunchError> prepare_sandbox_access(const fs::path& cwd, const fs::path& scratch,
                                                                 bool needs_write, const std::atomic<bool>* cancel,
                                                                 const fs::path& record, EntryWriter& writer) {
  SandboxAccess access;
  if (!needs_write) {
    auto sid = workspace_sandbox_sid(scratch);
    if (!sid) return std::unexpected(sid.error());
    if (auto r = writer.add(scratch, sid->p, true, false); !r) return std::unexpected(r.error());
    access.sid = std::move(*sid);
    return access;
  }
  auto sid = workspace_sandbox_sid(cwd);
  if (!sid) return std::unexpected(sid.error());
  PSID s = sid->p;
  const std::wstring key = final_path_text(cwd);
  auto granted = [&]() -> std::expected<bool, LaunchError> {
    auto g = writer.granted(cwd, s);
    if (!g) return std::unexpected(g.error());
    return *g && completed_walks().contains(key);
  };
  std::unique_lock lock(workspace_grant_lock());
  if (is_cancelled(cancel)) return std::unexpected(interrupted());
  // Counted before the first entry is written, so that a failure below
  // still takes off what was written (when `access` goes, after the lock).
  access.use = WorkspaceUses::add(key, cwd, record, writer);
  auto done = granted();
  if (!done) return std::unexpected(done.error());
  if (!*done) {
    if (auto r = writer.add(cwd, s, true, false); !r) return std::unexpected(r.error());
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
        (void)writer.add(p, s, k.folder, false);
        if (k.folder) queue.push_back(p);
        ++count;
      }
    }
    if (complete) completed_walks().insert(key);
  }
  auto handles = protect_git_metadata(cwd, s, cancel, writer);
  if (!handles) return std::unexpected(handles.error());
  lock.unlock();
  if (auto r = writer.add(scratch, s, true, false); !r) return std::unexpected(r.error());
  access.sid = std::move(*sid);
  access.handles = std::move(*handles);
  return access;
}

void remove_listed_access_entries(const fs::path& record, EntryWriter& writer) {
  auto text = read_file(record, 1 << 20);
  if (!text) return;
  std::lock_guard lock(workspace_grant_lock());
  LiveFolders& l = live_folders();
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const fs::path folder(to_wide(line));
    if (l.folders.contains(final_path_text(folder))) continue;
    remove_workspace_entries(folder, writer);
  }
  l.record = record;
  save_record(l);
}

}  // namespace qv::platform::sandbox_win
