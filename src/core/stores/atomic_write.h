// The one way every store writes a file: through a new, randomly named
// temporary file beside the target, flushed to disk and renamed over the
// target, with the folder synced after. A reader sees the old or the new
// content whole; a crash at any point leaves one of the two.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/error.h"

namespace qv::stores {

// Errors are system errors (code set) or texts (code 0): the localized
// "The file has no parent directory", "OS Error: N" from the random
// source, or "failed to write whole buffer".
std::expected<void, platform::SysError> write_file_atomic(const std::filesystem::path& target,
                                                          std::string_view content);

// ".velk-" + 32 lower-case hex digits of `bytes` + ".tmp".
std::string atomic_temp_name(const std::uint8_t (&bytes)[16]);

}  // namespace qv::stores
