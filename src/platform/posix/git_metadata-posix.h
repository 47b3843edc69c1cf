// Git metadata below a sandboxed command's writable folder. Git runs
// programs that its repository configuration and hooks name (core.fsmonitor
// on every `git status`, which shell prompts and editors run unasked), so a
// command must not leave such a program behind for the user's own git.
//
// Before the job: the repositories found (`.git` folders, their submodules'
// and worktrees' folders) are bound onto themselves, so that they cannot be
// renamed or replaced, and their config-bearing parts (config,
// config.worktree, commondir, hooks) and `.git` link files read-only. This
// first layer is bounded (it costs every job a look and bubblewrap a mount
// each); nothing depends on it being complete.
//
// After the job, the check that is complete: every folder at or below the
// working folder, at any depth and count, is looked at (through open
// folders, never through path texts, so no path length limits it). What the
// job changed is known without a record of the tree: the kernel sets an
// entry's change time (ctime) on every write, rename, link and mode change
// and no call sets it back, so a part whose ctime is older than the job
// (and than every job that overlapped it, `GitChangeWindow`) is as it was,
// on file systems whose times the kernel keeps; elsewhere (network and
// foreign file systems) only the bound parts count as unchanged. Changed,
// and moved aside under a name the job cannot foresee
// (".quarantined-<time>-<random>"), are: a configuration file that names a
// program, a runnable hook (which also loses its execute bits), and a
// pointer (`.git` link file or link, commondir) that leads to a missing
// place, to a folder that is not a repository, into the job's temporary
// folder, or, when the job wrote or moved it, to a repository that runs a
// program. Nothing is deleted: renaming it back restores it.
//
// Where the check cannot finish (a folder it cannot read, a tree that
// changed under it, an item it could not move), the job's result says so
// and the job fails: `unchecked` names each place.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sandbox.h"

namespace qv::platform {

// A file or folder by its identity: a folder holding a pinned repository can
// still be renamed, so after the job a path alone proves nothing.
struct GitFileId {
  std::uint64_t dev = 0, ino = 0;
  auto operator<=>(const GitFileId&) const = default;
};

struct GitPins {
  std::vector<std::filesystem::path> folders;    // bound onto themselves
  std::vector<std::filesystem::path> read_only;  // bound read-only onto themselves
  std::set<GitFileId> folder_ids, read_only_ids;
};

// The repositories at or below `root` (canonical) as they are before a job,
// up to the first layer's bounds.
GitPins find_git_pins(const std::filesystem::path& root);

// The time from which a change counts as made by a job: opened before the
// job starts and kept until its check has ended. It starts no later than
// any other job still open then, so that a job that moves another's change
// while that one's check runs has it in its own check.
class GitChangeWindow {
 public:
  GitChangeWindow();
  ~GitChangeWindow();
  GitChangeWindow(const GitChangeWindow&) = delete;
  GitChangeWindow& operator=(const GitChangeWindow&) = delete;
  // A ctime at or after this (nanoseconds since the epoch) is a change of
  // the job's; earlier when the clock was set back meanwhile.
  std::int64_t since() const;

 private:
  std::int64_t opened_ = 0;        // this window's own start, as registered
  std::int64_t since_ = 0;         // the earliest open start, less a margin
  std::int64_t clock_offset_ = 0;  // wall clock less the monotonic clock at the start
};

struct GitCheck {
  std::vector<QuarantinedGitItem> moved;
  // What the check could not look at or make inert, each with why.
  std::vector<std::string> unchecked;
};

// After the job: the git metadata it changed at or below `root` checked and
// what runs a program moved aside. `scratch` is the job's temporary folder
// (removed after it). Git itself (git_outside, looked up when a
// configuration is to be read) reads the configuration files, as the
// user's git will; without one every changed configuration file is moved
// aside.
GitCheck quarantine_new_git_metadata(const std::filesystem::path& root, const std::filesystem::path& scratch,
                                     const GitPins& pins, const GitChangeWindow& window);

// The git that reads what a job left: the system's, else the first on PATH,
// never one below the working folder `root` (a job could have put its own
// there).
std::optional<std::filesystem::path> git_outside(const std::filesystem::path& root);

// Whether a configuration entry (its name as `git config --list` gives it)
// makes git run a program.
bool git_config_entry_runs_program(std::string_view key, std::string_view value);

}  // namespace qv::platform
