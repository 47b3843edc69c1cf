#include "core/stores/credential_file.h"

#include "core/stores/bridge_config.h"
#include "core/base/language.h"
#include "core/base/text.h"
#include "platform/fs.h"

namespace qv::stores {

namespace fs = std::filesystem;

namespace {

constexpr Message kTokenFileEmpty{{"令牌文件为空", "The token file is empty", "トークンファイルが空です",
                                   "토큰 파일이 비어 있습니다"}};

}  // namespace

std::expected<std::string, StoreError> read_credential_file(const fs::path& path,
                                                            std::optional<std::uint64_t> limit) {
  auto bytes = platform::read_file(path, limit.value_or(UINT64_MAX));
  if (bytes) return std::move(*bytes);
  // The platform refuses an oversized file before reading it; tell that
  // apart from a real read failure by the file's size.
  if (limit) {
    if (auto meta = platform::metadata(path); meta && meta->kind == platform::FileKind::file && meta->size > *limit)
      return std::unexpected(StoreError::invalid_data("invalid credential length"));
  }
  return std::unexpected(StoreError::from_sys(bytes.error()));
}

std::expected<std::string, StoreError> read_credential_text(const fs::path& path,
                                                            std::optional<std::uint64_t> limit) {
  auto bytes = read_credential_file(path, limit);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return std::unexpected(StoreError::invalid_data("invalid credential utf8"));
  std::string_view trimmed = trim_white_space(*bytes);
  if (trimmed.empty()) return std::unexpected(StoreError::invalid_data(localized_text(kTokenFileEmpty)));
  return std::string(trimmed);
}

bool data_dir_is_unconfigured(const fs::path& data_dir) {
  for (std::string_view name : {kConfigFileName, kApiTokenFileName}) {
    auto meta = platform::symlink_metadata(data_dir / name);
    if (meta || !platform::is_not_found(meta.error())) return false;
  }
  return true;
}

}  // namespace qv::stores
