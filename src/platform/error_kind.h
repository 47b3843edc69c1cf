// Kinds of I/O failure, independent of the operating system's codes, with
// the short English names and descriptions that diagnostic texts quote
// ("ConnectionRefused", "entity not found").
#pragma once

#include <string_view>

#include "platform/error.h"

namespace qv::platform {

enum class IoErrorKind {
  not_found,
  permission_denied,
  connection_refused,
  connection_reset,
  host_unreachable,
  network_unreachable,
  connection_aborted,
  not_connected,
  addr_in_use,
  addr_not_available,
  network_down,
  broken_pipe,
  already_exists,
  would_block,
  not_a_directory,
  is_a_directory,
  directory_not_empty,
  read_only_filesystem,
  filesystem_loop,
  stale_network_file_handle,
  invalid_input,
  invalid_data,
  timed_out,
  write_zero,
  storage_full,
  not_seekable,
  quota_exceeded,
  file_too_large,
  resource_busy,
  executable_file_busy,
  deadlock,
  crosses_devices,
  too_many_links,
  invalid_filename,
  argument_list_too_long,
  interrupted,
  unsupported,
  unexpected_eof,
  out_of_memory,
  in_progress,
  too_many_open_files,
  input_output_error,
  other,
  uncategorized,
};

// The kind of a system error code (errno on POSIX; Win32 and WinSock codes
// on Windows). A SysError without a code is Other.
IoErrorKind io_error_kind(const SysError& e);

// CamelCase name: "NotFound", "ConnectionRefused".
std::string_view io_error_kind_name(IoErrorKind k);
// Short lower-case description: "entity not found", "permission denied".
std::string_view io_error_kind_description(IoErrorKind k);

}  // namespace qv::platform
