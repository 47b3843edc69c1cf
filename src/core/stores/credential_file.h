// Small credential files of the data folder: the legacy API's file token
// `token` (plain text, no line end, written with write_file_atomic and so
// readable by the owner only) and the older single agent token.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/stores/store_file.h"

namespace qv::stores {

inline constexpr std::string_view kApiTokenFileName = "token";

// The file's bytes. Other processes may read, write or delete the file
// meanwhile. With a limit, a file of more than `limit` bytes fails with
// the plain "invalid credential length" (exactly `limit` bytes pass).
std::expected<std::string, StoreError> read_credential_file(const std::filesystem::path& path,
                                                            std::optional<std::uint64_t> limit);

// read_credential_file(), then UTF-8 ("invalid credential utf8"), then
// trimmed of Unicode white space; nothing left fails with the localized
// "The token file is empty". The plain texts are InvalidData errors.
std::expected<std::string, StoreError> read_credential_text(const std::filesystem::path& path,
                                                            std::optional<std::uint64_t> limit);

// True only when neither config.json nor `token` exists in the data
// folder (tested without following links); any other outcome of either
// test, failures included, gives false.
bool data_dir_is_unconfigured(const std::filesystem::path& data_dir);

}  // namespace qv::stores
