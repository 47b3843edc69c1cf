// Small descriptor helpers shared by the POSIX file implementations.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/error.h"

#include <expected>

namespace qv::platform {

// Writes every byte to `fd`, repeating interrupted writes; a write that
// accepts nothing fails with "failed to write whole buffer". `written`, when
// given, is set to the bytes that were written, also on failure.
std::expected<void, SysError> write_all_fd(int fd, std::string_view bytes, std::size_t* written = nullptr);

}  // namespace qv::platform
