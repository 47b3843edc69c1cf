// Git metadata below a sandboxed command's writable folder. Git runs
// programs that its repository configuration and hooks name (core.fsmonitor
// on every `git status`, which shell prompts and editors run unasked), so a
// command must not leave such a program behind for the user's own git.
//
// Before the job: every repository found (`.git` folders, their submodules'
// and worktrees' folders) is bound onto itself, so that it cannot be renamed
// or replaced, and its config-bearing parts (config, config.worktree,
// commondir, hooks) and `.git` link files read-only.
//
// After the job: a second look finds what is new (a repository the job made,
// a link file or commondir it wrote, a part it added to a bound one) and
// moves aside, under a ".quarantined-<time>" name beside it, every
// configuration file that names a program and every hook the job made
// runnable. Nothing is deleted: renaming it back restores it. A pointer
// (link file, commondir) to such a repository outside the folder is what is
// moved, never the repository it names.
//
// Both looks are bounded (depth and folder count); a look that stopped at a
// bound says so. What was pinned is known after the job by its identity
// (device and inode), never by its path.
#pragma once

#include <compare>
#include <cstdint>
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
  bool incomplete = false;
};

// The repositories at or below `root` (canonical) as they are before a job.
GitPins find_git_pins(const std::filesystem::path& root);

struct GitCheck {
  std::vector<QuarantinedGitItem> moved;
  bool incomplete = false;
};

// After the job: the new git metadata at or below `root` checked and what
// runs a program moved aside. `git` reads the configuration files, as the
// user's git will (no git: every new configuration file is moved aside).
GitCheck quarantine_new_git_metadata(const std::filesystem::path& root, const GitPins& pins,
                                     const std::optional<std::filesystem::path>& git);

// Whether a configuration entry (its name as `git config --list` gives it)
// makes git run a program.
bool git_config_entry_runs_program(std::string_view key, std::string_view value);

}  // namespace qv::platform
