// What every JSON store of the data folder shares: a read failure that
// keeps its kind (the start-up checks report only the kind), and the copy
// of a refused file kept beside it before a save replaces it, so that a
// file the program could not read is never lost to a save of defaults.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "platform/error.h"
#include "platform/error_kind.h"

namespace qv::stores {

struct StoreError {
  platform::IoErrorKind kind = platform::IoErrorKind::other;
  int os_code = 0;  // the system's code when the failure came from the system
  std::string message;

  static StoreError from_sys(const platform::SysError& e);
  // A content problem (not UTF-8, not JSON, a refused value).
  static StoreError invalid_data(std::string message);
  static StoreError unexpected_eof(std::string message);
  bool not_found() const { return kind == platform::IoErrorKind::not_found; }
};

// The whole file as UTF-8 text. Errors: the system's (NotFound for a
// missing file), or InvalidData "stream did not contain valid UTF-8".
std::expected<std::string, StoreError> read_store_text(const std::filesystem::path& path,
                                                       std::uint64_t max_bytes = UINT64_MAX);

// Keeps the current file at `path` beside it as
// "<name>.refused-<UTC time>" (with "-2", "-3", ... when taken) before a
// save replaces a file whose reader refuses it: copied when its bytes can
// be read, moved aside otherwise. A missing file needs nothing. Returns
// the copy's path (none for a missing file); a failure means the save must
// not go on.
Result<std::optional<std::filesystem::path>> keep_refused_copy(const std::filesystem::path& path);

}  // namespace qv::stores
