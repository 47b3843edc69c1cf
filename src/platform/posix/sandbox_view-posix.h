// The file system a sandboxed command sees, as bubblewrap's mount
// arguments (after its own /dev and /proc).
//
// The host's file system read-only, with private, empty /tmp, /run,
// /var/run and /dev/shm (the resolver's file bound back when
// /etc/resolv.conf leads there). On top: the shown folders read-only, the
// working folder (writable when the command may write) and the scratch
// folder writable. Then the guards, wherever they lie:
//
// - The user's home by allow-list: an empty folder, read-only, into which
//   its entries are bound one by one, the read-protected ones left out.
//   Nothing new can be made directly in it, it cannot be renamed or
//   replaced, and its dot entries are read-only; its other entries are
//   writable when the working folder is the home or holds it.
// - Every read-protected entry the command could see is hidden (a folder
//   behind an empty folder, a file behind the null device); a link to one
//   hides what it leads to.
// - Every write-protected entry the command could change is bound
//   read-only onto itself; a link to one guards what it leads to.
// - A protected entry that does not exist cannot be made: the nearest
//   folder above it that the command could write in is sealed like the
//   home (its entries bound back as they were, nothing new made directly
//   in it). So is the folder of a protected link, so that the link stays.
// - The home, the data folders and every folder above them that a
//   writable folder holds are bound onto themselves: none can be renamed
//   or replaced by a planted copy.
// - Git repositories below the working folder are pinned
//   (posix/git_metadata-posix.h), unless hidden.
//
// Mounts are laid out by depth, so that none covers a deeper one; where two
// fall on one path the guard lies on top.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/git_metadata-posix.h"
#include "platform/sandbox.h"

namespace qv::platform {

std::vector<std::string> sandbox_view_args(const ContainedCommand& c, const GitPins& pins);

// The folder the sandbox replaces with an empty one of its own (/tmp,
// /run, /var/run, /dev/shm) that `p` lies in, if any.
std::optional<std::string> private_place_holding(const std::filesystem::path& p);

}  // namespace qv::platform
