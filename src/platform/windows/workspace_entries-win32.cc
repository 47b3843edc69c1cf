#include "platform/windows/workspace_entries-win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cwctype>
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

void remove_repository_entries(const fs::path& cwd, PSID sid, EntryWriter& writer);

// Takes the SID's entries off what lies below `top`, breadth-first, at most
// `limit` entries, never through a link or junction.
void remove_entries_below(const fs::path& top, PSID sid, EntryWriter& writer, std::size_t limit) {
  std::deque<fs::path> queue{top};
  std::size_t count = 0;
  while (!queue.empty() && count < limit) {
    const fs::path folder = queue.front();
    queue.pop_front();
    bool ok = false;
    for (const auto& name : list_names(folder, ok)) {
      const fs::path p = folder / name;
      const EntryKind k = entry_kind(p);
      if (!k.exists || k.reparse) continue;
      (void)writer.remove(p, sid);
      if (k.folder) queue.push_back(p);
      if (++count >= limit) break;
    }
  }
}

// The working folder's entries, its repositories' deny entries and what
// the tree's children inherited during the jobs, breadth-first over at most
// 20,000 entries, more than a grant walk reaches. An entry that fails is
// passed over: the rest still goes.
void remove_workspace_entries(const fs::path& cwd, EntryWriter& writer) {
  auto sid = workspace_sandbox_sid(cwd);
  if (!sid) return;
  (void)writer.remove(cwd, sid->p);
  remove_repository_entries(cwd, sid->p, writer);
  remove_entries_below(cwd, sid->p, writer, 20'000);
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

// ---------------------------------------------------------------- repositories

// Git runs what a repository's config and hooks name (core.fsmonitor on
// every `git status`, which prompts and editors run unasked), so a command
// must not change them in any repository of its working folder: the one at
// the top, a nested clone, a submodule's folder in .git\modules, a folder
// that a `.git` file names. They are found before the job, denied and
// pinned; where the search stops short, the job's result says so.

// A repository folder nests submodules in modules\<name>\modules\<name>...
constexpr int kModuleDepth = 4;
// A submodule's name may hold slashes: modules\a\b is the repository "a/b".
constexpr int kModuleNameDepth = 3;
constexpr std::size_t kHookEntries = 1500;  // per hooks folder
constexpr std::size_t kPinnedHookEntries = 63;

bool same_name(const std::wstring& a, const wchar_t* b) {
  return ::CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

// A path text to compare: without the extended-length prefix, backslashes
// only, lower case.
std::wstring path_key(std::wstring s) {
  if (s.starts_with(L"\\\\?\\UNC\\"))
    s = L"\\\\" + s.substr(8);
  else if (s.starts_with(L"\\\\?\\"))
    s = s.substr(4);
  for (wchar_t& c : s) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
  while (s.size() > 3 && s.back() == L'\\') s.pop_back();
  return s;
}
// An absolute path with its "." and ".." parts resolved in the text: Win32
// leaves them to the caller in a path with the extended-length prefix.
fs::path normal_path(const fs::path& p) {
  std::wstring s = p.wstring();
  for (wchar_t& c : s)
    if (c == L'/') c = L'\\';
  std::size_t root = 0;
  if (s.starts_with(L"\\\\?\\UNC\\") || (s.starts_with(L"\\\\") && !s.starts_with(L"\\\\?\\"))) {
    // A network path: its server and share are its root.
    root = s.starts_with(L"\\\\?\\") ? 8 : 2;
    for (int part = 0; part < 2 && root < s.size(); ++part) {
      const std::size_t next = s.find(L'\\', root);
      root = next == std::wstring::npos ? s.size() : next + 1;
    }
  } else {
    root = s.starts_with(L"\\\\?\\") ? 4 : 0;
    if (s.size() >= root + 2 && s[root + 1] == L':') root += 2;
    if (root < s.size() && s[root] == L'\\') ++root;
  }
  std::vector<std::wstring> parts;
  for (std::size_t at = root; at <= s.size();) {
    std::size_t next = s.find(L'\\', at);
    if (next == std::wstring::npos) next = s.size();
    const std::wstring part = s.substr(at, next - at);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::wstring out = s.substr(0, root);
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? L"\\" : L"") + parts[i];
  return fs::path(out);
}

std::wstring path_key(const fs::path& p) { return path_key(normal_path(p).wstring()); }

bool key_below(const std::wstring& key, const std::wstring& root) {
  if (!key.starts_with(root) || key.size() <= root.size()) return false;
  return root.back() == L'\\' || key[root.size()] == L'\\';
}

struct Listed {
  std::wstring name;
  DWORD attributes = 0;
};

// A folder's entries; the error when it cannot be listed whole, else 0 (a
// folder that went meanwhile lists as empty).
DWORD list_folder(const fs::path& folder, std::vector<Listed>& out) {
  out.clear();
  WIN32_FIND_DATAW d{};
  HANDLE f = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : e;
  }
  do {
    const std::wstring name = d.cFileName;
    if (name != L"." && name != L"..") out.push_back({name, d.dwFileAttributes});
  } while (::FindNextFileW(f, &d));
  const DWORD e = ::GetLastError();
  ::FindClose(f);
  return e == ERROR_NO_MORE_FILES ? 0 : e;
}

// A bare repository (or a linked worktree's folder) by its parts.
bool is_repository_folder(const fs::path& dir) {
  const EntryKind head = entry_kind(dir / L"HEAD");
  if (!head.exists || head.folder) return false;
  const EntryKind objects = entry_kind(dir / L"objects"), refs = entry_kind(dir / L"refs");
  return (objects.folder && refs.folder) || entry_kind(dir / L"commondir").exists;
}

// The parts of a repository folder that decide what git runs.
constexpr const wchar_t* kConfigFiles[] = {L"config", L"config.worktree", L"commondir"};

struct Repositories {
  std::vector<fs::path> folders;   // repository folders, the shallower first
  std::vector<fs::path> pointers;  // `.git` files
  std::vector<std::string> unprotected;
  std::set<std::wstring> keys;  // path_key of folders
};

class RepositorySearch {
 public:
  RepositorySearch(const fs::path& cwd, const RepositorySearchBounds& bounds)
      : cwd_(cwd), bounds_(bounds), cwd_key_(path_key(cwd)), cwd_final_key_(path_key(final_path_text(cwd))) {}

  std::expected<Repositories, LaunchError> run(const std::atomic<bool>* cancel) {
    std::deque<std::pair<fs::path, int>> queue{{cwd_, 0}};
    std::size_t folders = 0;
    bool too_deep = false;
    std::vector<Listed> entries;
    while (!queue.empty()) {
      if (is_cancelled(cancel)) return std::unexpected(interrupted());
      if (folders >= bounds_.folders) {
        note(queue.front().first, "the search for repositories stops after " + std::to_string(bounds_.folders) +
                                      " folders; a repository in the folders not looked at is writable by the command");
        break;
      }
      const auto [dir, depth] = std::move(queue.front());
      queue.pop_front();
      ++folders;
      if (const DWORD e = list_folder(dir, entries); e != 0) {
        note(dir, error_from_code(static_cast<int>(e), "could not be searched for repositories").message());
        continue;
      }
      bool head = false;
      for (const Listed& e : entries) {
        if (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        const bool folder = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const fs::path p = dir / e.name;
        if (same_name(e.name, L".git")) {
          if (folder)
            add(p, 0);
          else
            pointer(p);
        } else if (!folder) {
          head = head || same_name(e.name, L"HEAD");
        } else if (depth >= bounds_.depth) {
          if (!too_deep)
            note(p, "the search for repositories goes no deeper than " + std::to_string(bounds_.depth) +
                        " folders; a repository below is writable by the command");
          too_deep = true;
        } else {
          queue.emplace_back(p, depth + 1);
        }
      }
      if (head && is_repository_folder(dir)) add(dir, 0);
    }
    return std::move(found_);
  }

 private:
  std::string shown(const fs::path& p) const {
    const std::wstring base = path_key(cwd_), key = path_key(p);
    if (key == base) return ".";
    if (!key_below(key, base)) return to_utf8(p.wstring());
    const std::wstring text = normal_path(p).wstring();
    return to_utf8(text.substr(text.size() - (key.size() - base.size() - (base.back() == L'\\' ? 0 : 1))));
  }
  void note(const fs::path& p, const std::string& why) { found_.unprotected.push_back(shown(p) + ": " + why); }

  void add(const fs::path& folder, int level) {
    const EntryKind k = entry_kind(folder);
    if (!k.folder || k.reparse) return;
    const std::wstring key = path_key(final_path_text(folder));
    if (found_.keys.contains(key)) return;
    if (found_.folders.size() >= bounds_.repositories) {
      if (!full_)
        note(folder, "more than " + std::to_string(bounds_.repositories) +
                         " repositories below the working folder; this one and those after it are writable by the "
                         "command");
      full_ = true;
      return;
    }
    found_.keys.insert(key);
    found_.folders.push_back(folder);
    if (level >= kModuleDepth) return;
    std::vector<Listed> entries;
    if (list_folder(folder / L"worktrees", entries) == 0)
      for (const Listed& e : entries)
        if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) && !(e.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
          add(folder / L"worktrees" / e.name, level + 1);
    std::deque<std::pair<fs::path, int>> modules{{folder / L"modules", 0}};
    while (!modules.empty()) {
      const auto [dir, depth] = std::move(modules.front());
      modules.pop_front();
      if (list_folder(dir, entries) != 0) continue;
      for (const Listed& e : entries) {
        if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY) || (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const fs::path p = dir / e.name;
        if (is_repository_folder(p))
          add(p, level + 1);
        else if (depth + 1 < kModuleNameDepth)
          modules.emplace_back(p, depth + 1);
      }
    }
  }

  // A `.git` file: kept as it is (it could point the user's git at a
  // repository the command made), and the folder it names protected when
  // it lies in the working folder; outside, the command cannot write.
  void pointer(const fs::path& file) {
    found_.pointers.push_back(file);
    auto text = read_file(file, 4096);
    if (!text) return;
    std::string_view t(*text);
    if (!t.starts_with("gitdir:")) return;
    t.remove_prefix(7);
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!t.empty() && space(t.front())) t.remove_prefix(1);
    while (!t.empty() && space(t.back())) t.remove_suffix(1);
    if (t.empty()) return;
    fs::path target(to_wide(t));
    if (target.is_relative()) target = file.parent_path() / target;
    target = normal_path(target);
    if (entry_kind(target).exists) {
      if (key_below(path_key(final_path_text(target)), cwd_final_key_)) add(target, 0);
    } else if (key_below(path_key(target), cwd_key_) || key_below(path_key(target), cwd_final_key_)) {
      note(file, "names a repository folder that does not exist (" + shown(target) + "), which the command could make");
    }
  }

  const fs::path cwd_;
  const RepositorySearchBounds& bounds_;
  const std::wstring cwd_key_, cwd_final_key_;
  Repositories found_;
  bool full_ = false;
};

// The paths the deny entries go on, by path_key: the grant walk passes
// them over (an allow entry added after a deny entry of the same SID would
// take its rights out of it).
std::set<std::wstring> protected_keys(const Repositories& found) {
  std::set<std::wstring> keys;
  for (const fs::path& r : found.folders) {
    for (const wchar_t* f : kConfigFiles) keys.insert(path_key(r / f));
    keys.insert(path_key(r / L"hooks"));
  }
  for (const fs::path& p : found.pointers) keys.insert(path_key(p));
  return keys;
}

class Protection {
 public:
  Protection(PSID sid, const std::atomic<bool>* cancel, EntryWriter& writer)
      : sid_(sid), cancel_(cancel), writer_(writer) {}

  std::expected<void, LaunchError> repository(const fs::path& dir) {
    if (auto r = pin(dir); !r) return r;
    // A repository without its config or hooks folder gets an empty one, so
    // that the command cannot make them (the folder itself is granted) with
    // settings or hooks that run at the user's next git command. Where this
    // process cannot make one, neither can the command. A linked worktree's
    // folder has its config and hooks in the main repository's.
    const bool linked = entry_kind(dir / L"commondir").exists;
    const fs::path config = dir / L"config", hooks = dir / L"hooks";
    if (!linked && !entry_kind(config).exists) {
      OwnedHandle made(
          ::CreateFileW(config.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    for (const wchar_t* name : kConfigFiles)
      if (const EntryKind k = entry_kind(dir / name); k.exists && !k.folder && !k.reparse)
        if (auto r = file(dir / name); !r) return r;
    if (!linked && !entry_kind(hooks).exists) ::CreateDirectoryW(hooks.c_str(), nullptr);
    const EntryKind hk = entry_kind(hooks);
    if (!hk.exists || !hk.folder || hk.reparse) return {};
    return hooks_folder(hooks);
  }

  std::expected<void, LaunchError> file(const fs::path& p) {
    if (auto r = writer_.add(p, sid_, false, true); !r) return r;
    return pin(p);
  }

  Handles handles;

 private:
  std::expected<void, LaunchError> pin(const fs::path& p) {
    OwnedHandle h = open_pinning_handle(p);
    if (!h) return std::unexpected(os_error("pin repository metadata"));
    handles.push_back(std::move(h));
    return {};
  }

  std::expected<void, LaunchError> hooks_folder(const fs::path& hooks) {
    if (auto r = writer_.add(hooks, sid_, true, true); !r) return r;
    if (auto r = pin(hooks); !r) return r;
    std::deque<fs::path> queue{hooks};
    std::size_t count = 0;
    while (!queue.empty()) {
      if (is_cancelled(cancel_)) return std::unexpected(interrupted());
      const fs::path folder = queue.front();
      queue.pop_front();
      bool ok = false;
      const auto names = list_names(folder, ok);
      if (!ok) return std::unexpected(os_error("list repository hooks"));
      if (count >= kHookEntries) continue;
      for (const auto& name : names) {
        if (is_cancelled(cancel_)) return std::unexpected(interrupted());
        const fs::path p = folder / name;
        const EntryKind k = entry_kind(p);
        if (!k.exists) return std::unexpected(os_error("read repository hooks"));
        if (k.reparse) continue;
        if (auto r = writer_.add(p, sid_, k.folder, true); !r) return r;
        if (pinned_hook_entries_ < kPinnedHookEntries) {
          if (auto r = pin(p); !r) return r;
          ++pinned_hook_entries_;
        }
        if (k.folder) queue.push_back(p);
        if (++count >= kHookEntries) break;
      }
    }
    return {};
  }

  PSID sid_;
  const std::atomic<bool>* cancel_;
  EntryWriter& writer_;
  std::size_t pinned_hook_entries_ = 0;
};

// Takes the sandbox SID's entries off the repositories found in `cwd` and
// their hooks (the walk over the working folder may end before them).
void remove_repository_entries(const fs::path& cwd, PSID sid, EntryWriter& writer) {
  auto found = RepositorySearch(cwd, RepositorySearchBounds{}).run(nullptr);
  if (!found) return;
  for (const fs::path& p : found->pointers) (void)writer.remove(p, sid);
  for (const fs::path& r : found->folders) {
    for (const wchar_t* f : kConfigFiles)
      if (entry_kind(r / f).exists) (void)writer.remove(r / f, sid);
    const fs::path hooks = r / L"hooks";
    const EntryKind hk = entry_kind(hooks);
    if (!hk.folder || hk.reparse) continue;
    (void)writer.remove(hooks, sid);
    remove_entries_below(hooks, sid, writer, kHookEntries);
  }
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
                                                                 const fs::path& record, EntryWriter& writer,
                                                                 const RepositorySearchBounds& bounds) {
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
  // Looked for before the lock: the search reads the whole tree, within its
  // bounds, and changes nothing.
  auto found = RepositorySearch(cwd, bounds).run(cancel);
  if (!found) return std::unexpected(found.error());
  const std::set<std::wstring> denied = protected_keys(*found);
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
        if (denied.contains(path_key(p))) continue;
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
  Protection protection(s, cancel, writer);
  for (const fs::path& repository : found->folders)
    if (auto r = protection.repository(repository); !r) return std::unexpected(r.error());
  for (const fs::path& pointer : found->pointers)
    if (auto r = protection.file(pointer); !r) return std::unexpected(r.error());
  lock.unlock();
  if (auto r = writer.add(scratch, s, true, false); !r) return std::unexpected(r.error());
  access.sid = std::move(*sid);
  access.handles = std::move(protection.handles);
  access.unprotected = std::move(found->unprotected);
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
