/*
 * Sorts Win32 and Winsock error codes into the program's platform-neutral kinds with a single
 * switch. Both families can share it because Winsock's codes have a number range of their own.
 * winsock2.h comes before windows.h, which may otherwise pull in the older winsock.h and clash
 * with it.
 */
#include <winsock2.h>
#include <windows.h>

#include "platform/error_kind.h"

namespace qv::platform {

namespace {
// Not declared by mingw-w64's winerror.h.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;
}  // namespace

// The code is stored as an int and goes back to the DWORD it was read as, to match the system's
// constants.
IoErrorKind io_error_kind(const SysError& e) {
  switch (static_cast<DWORD>(e.code)) {
    // No system code at all is `other`; a code without a case below is `uncategorized`. Keep the
    // two apart when adding cases.
    case 0: return IoErrorKind::other;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return IoErrorKind::not_found;
    case ERROR_ACCESS_DENIED:
    case WSAEACCES: return IoErrorKind::permission_denied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return IoErrorKind::already_exists;
    case ERROR_BROKEN_PIPE:
    // A write to a pipe whose other end is closing reports this code, so it joins the broken pipe.
    case ERROR_NO_DATA: return IoErrorKind::broken_pipe;
    // DirListing::open reports this code itself when the path is a file. Its code for a reparse
    // point has no case here and ends as `uncategorized`.
    case ERROR_DIRECTORY: return IoErrorKind::not_a_directory;
    case ERROR_DIR_NOT_EMPTY: return IoErrorKind::directory_not_empty;
    case ERROR_WRITE_PROTECT: return IoErrorKind::read_only_filesystem;
    case ERROR_CANT_RESOLVE_FILENAME: return IoErrorKind::filesystem_loop;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE: return IoErrorKind::not_seekable;
    case kErrorDiskQuotaExceeded: return IoErrorKind::quota_exceeded;
    case WSAEINPROGRESS: return IoErrorKind::in_progress;
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAEMFILE: return IoErrorKind::too_many_open_files;
    case ERROR_IO_DEVICE: return IoErrorKind::input_output_error;
    case ERROR_INVALID_PARAMETER: return IoErrorKind::invalid_input;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return IoErrorKind::invalid_filename;
    case ERROR_BAD_EXE_FORMAT: return IoErrorKind::invalid_data;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return IoErrorKind::storage_full;
    case ERROR_BUSY:
    // Another open handle or a locked range stands in the way, which may pass, unlike a refusal of
    // rights.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return IoErrorKind::resource_busy;
    // A rename cannot cross volumes; this kind lets a caller tell that from other failures.
    case ERROR_NOT_SAME_DEVICE: return IoErrorKind::crosses_devices;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
    case WSAETIMEDOUT: return IoErrorKind::timed_out;
    // Cancelled I/O ends with this code, so a cancelled request reads as interrupted.
    case ERROR_OPERATION_ABORTED:
    case WSAEINTR: return IoErrorKind::interrupted;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case WSAEOPNOTSUPP: return IoErrorKind::unsupported;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return IoErrorKind::out_of_memory;
    case ERROR_HANDLE_EOF: return IoErrorKind::unexpected_eof;
    case WSAECONNREFUSED: return IoErrorKind::connection_refused;
    case WSAECONNRESET: return IoErrorKind::connection_reset;
    case WSAEHOSTUNREACH: return IoErrorKind::host_unreachable;
    case WSAENETUNREACH: return IoErrorKind::network_unreachable;
    case WSAECONNABORTED: return IoErrorKind::connection_aborted;
    case WSAENOTCONN: return IoErrorKind::not_connected;
    case WSAEADDRINUSE: return IoErrorKind::addr_in_use;
    case WSAEADDRNOTAVAIL: return IoErrorKind::addr_not_available;
    case WSAENETDOWN: return IoErrorKind::network_down;
    case WSAEWOULDBLOCK: return IoErrorKind::would_block;
    case WSAEINVAL: return IoErrorKind::invalid_input;
    default: return IoErrorKind::uncategorized;
  }
}

}  // namespace qv::platform
