// Handles of files and folders, and opens relative to a folder handle that
// never follow a link.
//
// Windows: NtCreateFile with the folder handle as root directory and the
// do-not-reparse attribute, the reparse point itself opened. Linux: openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS and
// O_NOFOLLOW; an object is first opened as O_PATH, checked, and only then
// reopened (through /proc/self/fd) for reading or writing, so that a FIFO,
// socket or device below a root is never opened for data: it could block
// the service or reach a device. The whole-path opens below
// (lookup_without_links, open_without_links) open a folder or a regular
// file directly instead.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"

namespace qv::platform {

namespace fs = std::filesystem;

enum class HandleErrorKind {
  not_found,       // the name does not exist
  not_a_directory,  // a folder was required
  is_a_directory,   // a file was required (also for a FIFO, socket or device)
  escapes_root,    // the open met a link, or would leave the folder it starts from
  changed,        // the object changed or is in use; retry
  already_exists,  // a create found the name taken
  io,             // anything else; `error` holds the system's error
};

struct HandleError {
  HandleErrorKind kind = HandleErrorKind::io;
  SysError error;  // always set for Io; may be set for the other kinds

  // "not found", "escapes root", ... or the system error's message for Io.
  std::string message() const;
};

// Access rights (bit set). Linux has no separate delete right; there a
// handle with only read_attributes is an O_PATH descriptor.
using AccessMask = std::uint32_t;
inline constexpr AccessMask kAccessReadAttributes = 1u << 0;
inline constexpr AccessMask kAccessGenericRead = 1u << 1;
inline constexpr AccessMask kAccessGenericWrite = 1u << 2;
inline constexpr AccessMask kAccessDelete = 1u << 3;
inline constexpr AccessMask kAccessListDirectory = 1u << 4;

// What other openers may do meanwhile (Windows sharing modes; Linux has no
// mandatory sharing and ignores them).
using ShareMask = std::uint32_t;
inline constexpr ShareMask kShareNone = 0;
inline constexpr ShareMask kShareRead = 1u << 0;
inline constexpr ShareMask kShareWrite = 1u << 1;
inline constexpr ShareMask kShareDelete = 1u << 2;

enum class Disposition { open_existing, create_new };
enum class CreateOptions { directory_file, non_directory_file };

// An open handle, closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(std::intptr_t native) : native_(native) {}
  FileHandle(FileHandle&& o) noexcept : native_(o.native_) { o.native_ = kInvalid; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { reset(); }

  bool valid() const { return native_ != kInvalid; }
  // The descriptor (Linux) or HANDLE (Windows) as an integer.
  std::intptr_t native() const { return native_; }
  void reset();

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t native_ = kInvalid;
};

// What a handle refers to. `kind` is Symlink for a link (a reparse point
// that is not a folder on Windows); `reparse_point` is set for any link or
// reparse point, folders included.
struct HandleInfo {
  FileKind kind = FileKind::other;
  bool reparse_point = false;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;  // last write, ms since 1970
  bool read_only = false;
  std::uint64_t volume = 0;   // device / volume serial number
  std::uint64_t file_id = 0;  // inode / file index: with `volume`, the object's identity
};

// A file's version: its size and last-write time from one metadata query.
struct FileVersion {
  std::uint64_t size = 0;
  // Last write as the 100-nanosecond count since 1601-01-01 UTC (the
  // Windows file time; on Linux converted from the nanosecond time, 0 for
  // times before 1601).
  std::uint64_t last_write_1601_100ns = 0;
  // Reads of the file end exactly at `size`: it is a regular file on a
  // local disk or memory file system (as the open found it), where a read
  // that reaches the size has reached the end and the size changes with
  // every growth. False wherever that is not known (network, FUSE and
  // pseudo file systems, a metadata query that does not say). Linux tells
  // it at the open (open_without_links), Windows at a version query that
  // asks for it (VersionQuery::with_read_end: the volume's device kind).
  bool ends_at_size = false;
};

// Longest relative name (UTF-16 units on Windows, bytes on Linux); longer
// names are refused with EscapesRoot before any call.
inline constexpr std::size_t kMaxRelativeNameUnits = 32767;

// Opens `name` (one or more components, host separators) relative to the
// folder `dir`, never following a link on the way or at the end, never
// leaving `dir`. CreateNew returns the new object's handle at once; an
// existing object is checked and refused with EscapesRoot when it is a link,
// IsADirectory when NonDirectoryFile meets a folder, FIFO, socket or device.
// An empty name opens `dir` itself again.
std::expected<FileHandle, HandleError> open_relative(const FileHandle& dir, const fs::path& name,
                                                     AccessMask access, Disposition disposition,
                                                     CreateOptions options, ShareMask share);

// Opens an existing path by name (backup semantics), the last component's
// link itself rather than its target. Links on the way are followed: the
// caller verifies the handle's final path.
std::expected<FileHandle, HandleError> open_by_path(const fs::path& path, AccessMask access,
                                                    ShareMask share);

std::expected<HandleInfo, SysError> query_handle_info(const FileHandle& h);

// The path the handle refers to now, links resolved (the final path query;
// on Linux the link text of /proc/self/fd/N).
std::expected<fs::path, SysError> handle_final_path(const FileHandle& h);

// Opens by absolute path that meet no link anywhere on the path: the
// whole path is looked up in one call that refuses every link, the drive
// or file-system root's ancestors included (Linux: openat2 with
// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS). They let the path guard
// and the handle layer prove a plain path link-free in one call instead
// of a walk. Windows has no such call (its opens go through the verified
// root handle); there callers take their full walk instead.
#ifdef _WIN32
inline constexpr bool kLinkFreePathOpens = false;
#else
inline constexpr bool kLinkFreePathOpens = true;
#endif

// What the absolute `path` names, found without opening it for data: its
// metadata when every name on the path exists and none is a link. A link
// anywhere gives EscapesRoot, a missing name NotFound, a non-folder on the
// way NotADirectory; other failures keep the system's error.
std::expected<HandleInfo, HandleError> lookup_without_links(const fs::path& path);

// Where the handles of lookups wait for their close: while a LookupCloses
// is in use on a thread, lookup_without_links leaves its handle to it
// (a handle opened for no data, already done with) instead of closing it,
// and it closes them when it ends. That takes the closes out of a stretch
// of work that others wait for, such as the file work under a permit.
// Scopes nest; a scope keeps a bounded number and closes the rest at once.
class LookupCloses {
 public:
  LookupCloses();
  ~LookupCloses();
  LookupCloses(const LookupCloses&) = delete;
  LookupCloses& operator=(const LookupCloses&) = delete;
  // Hands `h` to the scope in use on this thread, or closes it.
  static void close_or_keep(FileHandle h);

 private:
  static constexpr std::size_t kMaxKept = 64;
  std::vector<FileHandle> kept_;
  LookupCloses* previous_;
};

// Opens the existing absolute `path`, following no link on the way or at
// the end (the failures of lookup_without_links). DirectoryFile opens a
// folder (for listing with list rights, else for relative opens below it);
// anything else gives NotADirectory before the object is opened, so no
// device or FIFO is. NonDirectoryFile opens a regular file for reading;
// anything else gives IsADirectory. Where open_refuses_other_kinds(), the
// open itself refuses them, so no device or FIFO is opened. Elsewhere call
// it only for a path that lookup_without_links, or a metadata query that
// does not follow the last name, found to be a regular file:
// the object is opened (non-blocking, so a FIFO swapped in meanwhile
// cannot block) before its kind is checked, and closed again when it is
// not a regular file. `version`, when given, is set to the opened file's
// version from that same check.
std::expected<FileHandle, HandleError> open_without_links(const fs::path& path, AccessMask access,
                                                          CreateOptions options,
                                                          FileVersion* version = nullptr);

// Whether open_without_links(NonDirectoryFile) refuses every kind but a
// regular file before opening the object (Linux kernels with openat2's
// regular-only flag; asked once). Then a lookup of the kind first is not
// needed to keep devices and FIFOs unopened.
bool open_refuses_other_kinds();

// The kind of a failed open: not found, already exists, not a directory,
// is a directory; sharing and lock violations (Windows 32, 33) and busy
// objects (Linux EBUSY, ETXTBSY) are Changed; the rest Io.
HandleError classify_open_error(const SysError& e);

}  // namespace qv::platform
