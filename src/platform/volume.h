// Drives, network mounts and long names: what the path guard asks of the
// system about where a folder lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace qv::platform {

namespace fs = std::filesystem;

struct FixedDrive {
  char letter = 0;  // upper-case drive letter; 0 where drives have no letters
  fs::path root;    // "C:\" on Windows, "/" on Linux
};

// The local fixed drives in enumeration order: on Windows each drive of the
// logical-drive mask whose type is fixed (A to Z); on Linux the file-system
// root, then each local file system mounted elsewhere that a user would
// pick (local_mount_points). Never fails; a drive that cannot be asked is
// left out.
std::vector<FixedDrive> fixed_drive_roots();

// `p` with 8.3 short names expanded to long names (the long-path-name
// query). Linux has no short names: `p` unchanged.
std::expected<fs::path, SysError> long_path_name(const fs::path& p);

// Does the absolute path `p` lie on a network file system (NFS, SMB/CIFS,
// sshfs, ...)? Decided from the mount table by the path's text, without
// touching the mount itself, so an offline server cannot stall the answer.
// Windows names network folders by their UNC form, which the core tests as
// text; there this answers false.
// Freshness on Linux: the answer follows the mount table as of the last
// change report of /proc/self/mountinfo that the watcher thread
// ("qv-mounts", started by the first question) has counted. A question
// then costs no system call while the table has not changed; the first
// question after a counted change rereads the table. A mount made in the
// moment before the watcher wakes for it is seen by the next question
// after that wake-up. Without a watcher every question reads the table.
bool is_network_mount(const fs::path& p);

// One look at the mount table for the questions of one request, on
// whichever threads they are asked. While a MountPollScope holds it on a
// thread, is_network_mount answers a path asked before from the answer
// recorded then, and checks the thread's table against the change counter
// only on the first question asked of that table. A request that asks about its roots
// before it waits for a file permit and again under it thus sees the table
// as of one check, as a request asking once does.
class MountPoll {
 public:
  std::optional<bool> answer(std::string_view path) const;
  void record(std::string_view path, bool network);
  // Tables are told apart by a serial number no other table shares.
  bool has_checked(std::uint64_t table) const { return checked_table_ == table; }
  void mark_checked(std::uint64_t table) { checked_table_ = table; }

 private:
  std::vector<std::pair<std::string, bool>> answers_;
  std::uint64_t checked_table_ = 0;  // 0: none
};

// Puts `poll` in use on this thread for the scope's life.
class MountPollScope {
 public:
  explicit MountPollScope(MountPoll& poll);
  ~MountPollScope();
  MountPollScope(const MountPollScope&) = delete;
  MountPollScope& operator=(const MountPollScope&) = delete;
  // The poll in use on this thread, if any.
  static MountPoll* current();

 private:
  MountPoll* previous_;
};

#ifndef _WIN32
// Linux mount table helpers, exposed for tests: the file-system type of the
// mount holding `abs_path` (the longest mount point that is a component
// prefix of it) in /proc/self/mountinfo text, and whether a type names a
// network file system.
std::optional<std::string> mount_type_for(std::string_view mountinfo, std::string_view abs_path);
bool is_network_fs_type(std::string_view type);
// The watcher's count of mount table changes (0: no watcher runs, and
// every check reads the table), and a wait until it differs from `seen`
// (false when `limit` passed first).
std::uint64_t mount_table_generation();
bool wait_mount_table_change(std::uint64_t seen, std::chrono::milliseconds limit);
// The mount points, in mountinfo order, of whole file systems on a device
// ("/dev/..."), other than "/": read-only images (squashfs, iso9660, udf,
// erofs) and the system's own places (/boot, /snap, /proc, /sys, /dev,
// /run but /run/media, /var/lib, /var/snap, /etc, /usr) left out, as are
// bind mounts of a subtree.
std::vector<std::string> local_mount_points(std::string_view mountinfo);
#endif

}  // namespace qv::platform
