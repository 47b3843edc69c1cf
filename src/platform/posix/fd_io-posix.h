// Small descriptor helpers shared by the POSIX file implementations.
#pragma once

#include <cstddef>
#include <string_view>

#include <sys/stat.h>

#include <expected>

#include "platform/error.h"
#include "platform/handle.h"

namespace qv::platform {

// Writes every byte to `fd`, repeating interrupted writes; a write that
// accepts nothing fails with "failed to write whole buffer". `written`, when
// given, is set to the bytes that were written, also on failure.
std::expected<void, SysError> write_all_fd(int fd, std::string_view bytes, std::size_t* written = nullptr);

// A time of the system as the file layer's 100-nanosecond count since 1601
// (0 for earlier times).
std::uint64_t file_time_of(const struct timespec& t);

// The version (size, last write) in a file's metadata.
FileVersion file_version_of(const struct stat& st);

}  // namespace qv::platform
