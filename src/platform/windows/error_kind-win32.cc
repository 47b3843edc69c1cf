#include <winsock2.h>
#include <windows.h>

#include "platform/error_kind.h"

namespace qv::platform {

namespace {
// Not declared by mingw-w64's winerror.h.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;
}  // namespace

IoErrorKind io_error_kind(const SysError& e) {
  switch (static_cast<DWORD>(e.code)) {
    case 0: return IoErrorKind::Other;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return IoErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case WSAEACCES: return IoErrorKind::PermissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return IoErrorKind::AlreadyExists;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return IoErrorKind::BrokenPipe;
    case ERROR_DIRECTORY: return IoErrorKind::NotADirectory;
    case ERROR_DIR_NOT_EMPTY: return IoErrorKind::DirectoryNotEmpty;
    case ERROR_WRITE_PROTECT: return IoErrorKind::ReadOnlyFilesystem;
    case ERROR_CANT_RESOLVE_FILENAME: return IoErrorKind::FilesystemLoop;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE: return IoErrorKind::NotSeekable;
    case kErrorDiskQuotaExceeded: return IoErrorKind::QuotaExceeded;
    case WSAEINPROGRESS: return IoErrorKind::InProgress;
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAEMFILE: return IoErrorKind::TooManyOpenFiles;
    case ERROR_IO_DEVICE: return IoErrorKind::InputOutputError;
    case ERROR_INVALID_PARAMETER: return IoErrorKind::InvalidInput;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return IoErrorKind::InvalidFilename;
    case ERROR_BAD_EXE_FORMAT: return IoErrorKind::InvalidData;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return IoErrorKind::StorageFull;
    case ERROR_BUSY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return IoErrorKind::ResourceBusy;
    case ERROR_NOT_SAME_DEVICE: return IoErrorKind::CrossesDevices;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
    case WSAETIMEDOUT: return IoErrorKind::TimedOut;
    case ERROR_OPERATION_ABORTED:
    case WSAEINTR: return IoErrorKind::Interrupted;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case WSAEOPNOTSUPP: return IoErrorKind::Unsupported;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return IoErrorKind::OutOfMemory;
    case ERROR_HANDLE_EOF: return IoErrorKind::UnexpectedEof;
    case WSAECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case WSAECONNRESET: return IoErrorKind::ConnectionReset;
    case WSAEHOSTUNREACH: return IoErrorKind::HostUnreachable;
    case WSAENETUNREACH: return IoErrorKind::NetworkUnreachable;
    case WSAECONNABORTED: return IoErrorKind::ConnectionAborted;
    case WSAENOTCONN: return IoErrorKind::NotConnected;
    case WSAEADDRINUSE: return IoErrorKind::AddrInUse;
    case WSAEADDRNOTAVAIL: return IoErrorKind::AddrNotAvailable;
    case WSAENETDOWN: return IoErrorKind::NetworkDown;
    case WSAEWOULDBLOCK: return IoErrorKind::WouldBlock;
    case WSAEINVAL: return IoErrorKind::InvalidInput;
    default: return IoErrorKind::Uncategorized;
  }
}

}  // namespace qv::platform
