// Small handle helpers shared by the Windows file implementations.
#pragma once

#include <windows.h>

#include <expected>
#include <string_view>

#include "platform/error.h"

namespace qv::platform {

// Writes every byte to `h` in chunks of at most 1 GiB; a write that
// accepts nothing fails with "failed to write whole buffer". `written`, when
// given, is set to the bytes that were written, also on failure.
std::expected<void, SysError> write_all_handle(HANDLE h, std::string_view bytes, std::size_t* written = nullptr);

}  // namespace qv::platform
