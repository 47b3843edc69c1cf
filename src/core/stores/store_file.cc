/*
 * Reads store files as checked text and sets a refused file aside before it is replaced. System
 * errors and content errors both become a StoreError, whose kind tells them apart; content errors
 * carry code 0. keep_refused_copy must run before the save, while the old file is still at its
 * path.
 */
#include "core/stores/store_file.h"

#include "core/stores/atomic_write.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "platform/fs.h"

namespace qv::stores {

namespace fs = std::filesystem;

StoreError StoreError::from_sys(const platform::SysError& e) {
  return StoreError{platform::io_error_kind(e), e.code, e.message()};
}

StoreError StoreError::invalid_data(std::string message) {
  return StoreError{platform::IoErrorKind::invalid_data, 0, std::move(message)};
}

StoreError StoreError::unexpected_eof(std::string message) {
  return StoreError{platform::IoErrorKind::unexpected_eof, 0, std::move(message)};
}

std::expected<std::string, StoreError> read_store_text(const fs::path& path, std::uint64_t max_bytes) {
  auto bytes = platform::read_file(path, max_bytes);
  if (!bytes) return std::unexpected(StoreError::from_sys(bytes.error()));
  if (!is_valid_utf8(*bytes)) return std::unexpected(StoreError::invalid_data("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

namespace {

// "2026-01-02T03:04:05+00:00" -> "20260102T030405Z".
std::string compact_utc_now() {
  std::string t = now_rfc3339_utc();
  std::string out;
  // The first 19 characters end at the seconds, so a fraction or offset is dropped before "Z" is
  // added.
  for (char c : t.substr(0, 19))
    if (c != '-' && c != ':') out += c;
  return out + "Z";
}

}  // namespace

Result<std::optional<fs::path>> keep_refused_copy(const fs::path& path) {
  auto bytes = platform::read_file(path, UINT64_MAX);
  if (!bytes && platform::is_not_found(bytes.error())) return std::optional<fs::path>{};
  const std::string base = path.filename().string() + ".refused-" + compact_utc_now();
  fs::path copy = path.parent_path() / base;
  // Two refusals within one second share the base name; the loop then tries "-2", "-3" and so on,
  // so an earlier copy is not overwritten.
  for (int n = 2; platform::symlink_metadata(copy).has_value(); ++n)
    copy = path.parent_path() / (base + "-" + std::to_string(n));
  if (bytes) {
    if (auto r = write_file_atomic(copy, *bytes); !r) return fail(r.error().message());
  } else {
    // The bytes are unreadable here, so the file is renamed instead, which leaves nothing at the
    // original path.
    if (auto r = platform::rename_replace(path, copy); !r) return fail(r.error().message());
  }
  return std::optional<fs::path>(copy);
}

}  // namespace qv::stores
