// Kinds of I/O failure, independent of the operating system's codes, with
// the short English names and descriptions that diagnostic texts quote
// ("ConnectionRefused", "entity not found").
#pragma once

#include <string_view>

#include "platform/error.h"

namespace qv::platform {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  TooManyOpenFiles,
  InputOutputError,
  Other,
  Uncategorized,
};

// The kind of a system error code (errno on POSIX; Win32 and WinSock codes
// on Windows). A SysError without a code is Other.
IoErrorKind io_error_kind(const SysError& e);

// CamelCase name: "NotFound", "ConnectionRefused".
std::string_view io_error_kind_name(IoErrorKind k);
// Short lower-case description: "entity not found", "permission denied".
std::string_view io_error_kind_description(IoErrorKind k);

}  // namespace qv::platform
