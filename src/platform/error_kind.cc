/*
 * Maps each I/O error kind to a fixed name and a short description. Both public functions go
 * through the one table in text_of, so the two texts of a kind are kept side by side and cannot
 * drift apart. There is no state and no allocation, and a lookup cannot fail.
 */
#include "platform/error_kind.h"

namespace qv::platform {

namespace {

// Both views point at string literals, which live as long as the program, so callers may keep
// them. A text built at run time must not be put here, as its view would dangle.
struct KindText {
  std::string_view name;
  std::string_view description;
};

// The name is the enumerator in CamelCase, while the description is free wording: timed_out gives
// "TimedOut" and "timed out", but crosses_devices gives "CrossesDevices" and "cross-device link or
// rename".
KindText text_of(IoErrorKind k) {
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point out a new kind that lacks a row.
  switch (k) {
    case IoErrorKind::not_found: return {"NotFound", "entity not found"};
    case IoErrorKind::permission_denied: return {"PermissionDenied", "permission denied"};
    case IoErrorKind::connection_refused: return {"ConnectionRefused", "connection refused"};
    case IoErrorKind::connection_reset: return {"ConnectionReset", "connection reset"};
    case IoErrorKind::host_unreachable: return {"HostUnreachable", "host unreachable"};
    case IoErrorKind::network_unreachable: return {"NetworkUnreachable", "network unreachable"};
    case IoErrorKind::connection_aborted: return {"ConnectionAborted", "connection aborted"};
    case IoErrorKind::not_connected: return {"NotConnected", "not connected"};
    case IoErrorKind::addr_in_use: return {"AddrInUse", "address in use"};
    case IoErrorKind::addr_not_available: return {"AddrNotAvailable", "address not available"};
    case IoErrorKind::network_down: return {"NetworkDown", "network down"};
    case IoErrorKind::broken_pipe: return {"BrokenPipe", "broken pipe"};
    case IoErrorKind::already_exists: return {"AlreadyExists", "entity already exists"};
    case IoErrorKind::would_block: return {"WouldBlock", "operation would block"};
    case IoErrorKind::not_a_directory: return {"NotADirectory", "not a directory"};
    case IoErrorKind::is_a_directory: return {"IsADirectory", "is a directory"};
    case IoErrorKind::directory_not_empty: return {"DirectoryNotEmpty", "directory not empty"};
    case IoErrorKind::read_only_filesystem:
      return {"ReadOnlyFilesystem", "read-only filesystem or storage medium"};
    case IoErrorKind::filesystem_loop: return {"FilesystemLoop", "filesystem loop or indirection limit"};
    case IoErrorKind::stale_network_file_handle: return {"StaleNetworkFileHandle", "stale network file handle"};
    case IoErrorKind::invalid_input: return {"InvalidInput", "invalid input parameter"};
    case IoErrorKind::invalid_data: return {"InvalidData", "invalid data"};
    case IoErrorKind::timed_out: return {"TimedOut", "timed out"};
    case IoErrorKind::write_zero: return {"WriteZero", "write zero"};
    case IoErrorKind::storage_full: return {"StorageFull", "no storage space"};
    case IoErrorKind::not_seekable: return {"NotSeekable", "seek on unseekable file"};
    case IoErrorKind::quota_exceeded: return {"QuotaExceeded", "quota exceeded"};
    case IoErrorKind::file_too_large: return {"FileTooLarge", "file too large"};
    case IoErrorKind::resource_busy: return {"ResourceBusy", "resource busy"};
    case IoErrorKind::executable_file_busy: return {"ExecutableFileBusy", "executable file busy"};
    case IoErrorKind::deadlock: return {"Deadlock", "deadlock"};
    case IoErrorKind::crosses_devices: return {"CrossesDevices", "cross-device link or rename"};
    case IoErrorKind::too_many_links: return {"TooManyLinks", "too many links"};
    case IoErrorKind::invalid_filename: return {"InvalidFilename", "invalid filename"};
    case IoErrorKind::argument_list_too_long: return {"ArgumentListTooLong", "argument list too long"};
    case IoErrorKind::interrupted: return {"Interrupted", "operation interrupted"};
    case IoErrorKind::unsupported: return {"Unsupported", "unsupported"};
    case IoErrorKind::unexpected_eof: return {"UnexpectedEof", "unexpected end of file"};
    case IoErrorKind::out_of_memory: return {"OutOfMemory", "out of memory"};
    case IoErrorKind::in_progress: return {"InProgress", "in progress"};
    case IoErrorKind::too_many_open_files: return {"TooManyOpenFiles", "too many open files"};
    case IoErrorKind::input_output_error: return {"InputOutputError", "input/output error"};
    // This is also the kind a StoreError has until one is set, and its text differs from that of
    // uncategorized.
    case IoErrorKind::other: return {"Other", "other error"};
    case IoErrorKind::uncategorized: return {"Uncategorized", "uncategorized error"};
  }
  // A value outside the enumerators, such as one cast from an integer, ends here and reads the
  // same as uncategorized; without this return the function would run off its end, which is
  // undefined behaviour.
  return {"Uncategorized", "uncategorized error"};
}

}  // namespace

// Returning a member of the temporary KindText is fine, because the view is copied out and the
// literal behind it remains.
std::string_view io_error_kind_name(IoErrorKind k) { return text_of(k).name; }
std::string_view io_error_kind_description(IoErrorKind k) { return text_of(k).description; }

}  // namespace qv::platform
