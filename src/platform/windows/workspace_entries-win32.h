// The access entries of sandboxed commands (sandbox-win32.cc): allow
// entries for the sandbox SID on the folders a command may change, deny
// entries on the config and hooks of every repository found in the working
// folder (the one at its top, nested clones, submodules' git folders and
// the folders `.git` files name there). They stay only while jobs
// run: the last job on a working folder to end takes them off that tree,
// and the folders that hold entries are listed in a record file, so that
// the next start-up removes what a crash left. What touches a DACL goes
// through `EntryWriter`; tests hand in one that records.
#pragma once

#include <windows.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sandbox.h"
#include "platform/windows/owned_handle-win32.h"

namespace qv::platform::sandbox_win {

LaunchError os_error(const char* what);
LaunchError interrupted();  // "cancelled"
inline bool is_cancelled(const std::atomic<bool>* c) { return c && c->load(); }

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

std::expected<LocalMem, LaunchError> string_sid_to_sid(const std::wstring& text);
// The sandbox SID of a folder, from its final path.
std::expected<LocalMem, LaunchError> workspace_sandbox_sid(const std::filesystem::path& folder);

// The DACL operations on one file or folder.
class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  // Adds the allow entry (or the deny entry) of `sid` unless it is there.
  virtual std::expected<void, LaunchError> add(const std::filesystem::path& p, PSID sid, bool folder, bool deny) = 0;
  // The folder carries the allow entry of `sid` with inheritance.
  virtual std::expected<bool, LaunchError> granted(const std::filesystem::path& folder, PSID sid) = 0;
  // Takes every allow and deny entry of `sid` off the object.
  virtual std::expected<void, LaunchError> remove(const std::filesystem::path& p, PSID sid) = 0;
};

// Reads and writes the file system's own DACLs.
EntryWriter& dacl_entry_writer();

// One running job's use of its working folder's entries; the last use of
// a folder to end removes its entries and its line in the record.
class WorkspaceUse {
 public:
  WorkspaceUse() = default;
  WorkspaceUse(WorkspaceUse&& o) noexcept;
  WorkspaceUse& operator=(WorkspaceUse&& o) noexcept;
  WorkspaceUse(const WorkspaceUse&) = delete;
  ~WorkspaceUse();

 private:
  friend struct WorkspaceUses;
  void release();
  std::wstring key_;
};

struct SandboxAccess {
  LocalMem sid;
  std::vector<OwnedHandle> handles;  // pins on the repositories' folders, configs and hooks
  WorkspaceUse use;                  // none for a read-only command
  // Where the search for repositories stopped or a repository could not be
  // protected, each with why: a repository there is writable by the
  // command, and its job fails saying so.
  std::vector<std::string> unprotected;
};

// How far the search for repositories below a working folder goes before
// a job: folders below it, folders looked at, repositories protected.
struct RepositorySearchBounds {
  int depth = 32;
  std::size_t folders = 50'000;
  std::size_t repositories = 512;
};

// The sandbox SID and the entries a command needs: a read-only one the
// scratch folder granted to a SID of the scratch folder; one that writes
// the working folder tree (walked once while its entries stay) and the
// scratch folder granted to the working folder's SID, and the config,
// hooks, commondir and config.worktree of each repository found below it
// (within `bounds`) denied and pinned, with the `.git` files that name one
// (an empty config file and hooks folder made where a repository lacks
// them). `record`: the file that lists the working folders holding entries
// (none kept when empty).
std::expected<SandboxAccess, LaunchError> prepare_sandbox_access(const std::filesystem::path& cwd,
                                                                 const std::filesystem::path& scratch, bool needs_write,
                                                                 const std::atomic<bool>* cancel,
                                                                 const std::filesystem::path& record,
                                                                 EntryWriter& writer,
                                                                 const RepositorySearchBounds& bounds = {});

// Removes the entries of every folder `record` lists that no running job
// uses, then the record (when no job holds entries).
void remove_listed_access_entries(const std::filesystem::path& record, EntryWriter& writer);

}  // namespace qv::platform::sandbox_win
