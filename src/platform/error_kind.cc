#include "platform/error_kind.h"

namespace qv::platform {

namespace {

struct KindText {
  std::string_view name;
  std::string_view description;
};

KindText text_of(IoErrorKind k) {
  switch (k) {
    case IoErrorKind::NotFound: return {"NotFound", "entity not found"};
    case IoErrorKind::PermissionDenied: return {"PermissionDenied", "permission denied"};
    case IoErrorKind::ConnectionRefused: return {"ConnectionRefused", "connection refused"};
    case IoErrorKind::ConnectionReset: return {"ConnectionReset", "connection reset"};
    case IoErrorKind::HostUnreachable: return {"HostUnreachable", "host unreachable"};
    case IoErrorKind::NetworkUnreachable: return {"NetworkUnreachable", "network unreachable"};
    case IoErrorKind::ConnectionAborted: return {"ConnectionAborted", "connection aborted"};
    case IoErrorKind::NotConnected: return {"NotConnected", "not connected"};
    case IoErrorKind::AddrInUse: return {"AddrInUse", "address in use"};
    case IoErrorKind::AddrNotAvailable: return {"AddrNotAvailable", "address not available"};
    case IoErrorKind::NetworkDown: return {"NetworkDown", "network down"};
    case IoErrorKind::BrokenPipe: return {"BrokenPipe", "broken pipe"};
    case IoErrorKind::AlreadyExists: return {"AlreadyExists", "entity already exists"};
    case IoErrorKind::WouldBlock: return {"WouldBlock", "operation would block"};
    case IoErrorKind::NotADirectory: return {"NotADirectory", "not a directory"};
    case IoErrorKind::IsADirectory: return {"IsADirectory", "is a directory"};
    case IoErrorKind::DirectoryNotEmpty: return {"DirectoryNotEmpty", "directory not empty"};
    case IoErrorKind::ReadOnlyFilesystem:
      return {"ReadOnlyFilesystem", "read-only filesystem or storage medium"};
    case IoErrorKind::FilesystemLoop: return {"FilesystemLoop", "filesystem loop or indirection limit"};
    case IoErrorKind::StaleNetworkFileHandle: return {"StaleNetworkFileHandle", "stale network file handle"};
    case IoErrorKind::InvalidInput: return {"InvalidInput", "invalid input parameter"};
    case IoErrorKind::InvalidData: return {"InvalidData", "invalid data"};
    case IoErrorKind::TimedOut: return {"TimedOut", "timed out"};
    case IoErrorKind::WriteZero: return {"WriteZero", "write zero"};
    case IoErrorKind::StorageFull: return {"StorageFull", "no storage space"};
    case IoErrorKind::NotSeekable: return {"NotSeekable", "seek on unseekable file"};
    case IoErrorKind::QuotaExceeded: return {"QuotaExceeded", "quota exceeded"};
    case IoErrorKind::FileTooLarge: return {"FileTooLarge", "file too large"};
    case IoErrorKind::ResourceBusy: return {"ResourceBusy", "resource busy"};
    case IoErrorKind::ExecutableFileBusy: return {"ExecutableFileBusy", "executable file busy"};
    case IoErrorKind::Deadlock: return {"Deadlock", "deadlock"};
    case IoErrorKind::CrossesDevices: return {"CrossesDevices", "cross-device link or rename"};
    case IoErrorKind::TooManyLinks: return {"TooManyLinks", "too many links"};
    case IoErrorKind::InvalidFilename: return {"InvalidFilename", "invalid filename"};
    case IoErrorKind::ArgumentListTooLong: return {"ArgumentListTooLong", "argument list too long"};
    case IoErrorKind::Interrupted: return {"Interrupted", "operation interrupted"};
    case IoErrorKind::Unsupported: return {"Unsupported", "unsupported"};
    case IoErrorKind::UnexpectedEof: return {"UnexpectedEof", "unexpected end of file"};
    case IoErrorKind::OutOfMemory: return {"OutOfMemory", "out of memory"};
    case IoErrorKind::InProgress: return {"InProgress", "in progress"};
    case IoErrorKind::TooManyOpenFiles: return {"TooManyOpenFiles", "too many open files"};
    case IoErrorKind::InputOutputError: return {"InputOutputError", "input/output error"};
    case IoErrorKind::Other: return {"Other", "other error"};
    case IoErrorKind::Uncategorized: return {"Uncategorized", "uncategorized error"};
  }
  return {"Uncategorized", "uncategorized error"};
}

}  // namespace

std::string_view io_error_kind_name(IoErrorKind k) { return text_of(k).name; }
std::string_view io_error_kind_description(IoErrorKind k) { return text_of(k).description; }

}  // namespace qv::platform
