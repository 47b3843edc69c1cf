#include "core/stores/atomic_write.h"

#include "core/base/language.h"
#include "core/base/encoding.h"
#include "core/files/write_temps.h"
#include "platform/fs.h"
#include "platform/random.h"

namespace qv::stores {

namespace {

constexpr Message kNoParent{{"文件缺少父目录", "The file has no parent directory",
                             "ファイルに親ディレクトリがありません", "파일에 상위 디렉터리가 없습니다"}};

}  // namespace

std::string atomic_temp_name(const std::uint8_t (&bytes)[16]) {
  return ".velk-" + hex_lower(std::span<const std::uint8_t>(bytes, 16)) + ".tmp";
}

std::expected<void, platform::SysError> write_file_atomic(const std::filesystem::path& target,
                                                          std::string_view content) {
  namespace pf = platform;
  // A bare file name lives in the working folder; a root has no parent.
  if (!target.has_filename() || target == target.root_path())
    return std::unexpected(pf::SysError{0, localized_text(kNoParent)});
  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    if (auto r = pf::create_directories(parent); !r) return r;
  }

  std::uint8_t bytes[16];
  if (auto r = pf::fill_random(bytes); !r)
    return std::unexpected(
        pf::SysError{0, "OS Error: " + std::to_string(static_cast<unsigned>(r.error().code) & 0x7FFFFFFFu)});
  const std::string temp_name = atomic_temp_name(bytes);
  const files::WriteTempClaim claim(temp_name);
  const std::filesystem::path temp = (parent.empty() ? std::filesystem::path(".") : parent) / temp_name;

  auto file = pf::WriteFile::create_new(temp);
  if (!file) return std::unexpected(file.error());

  auto cleanup = [&](pf::SysError e) -> std::expected<void, pf::SysError> {
    if (file->is_open()) (void)file->close();
    (void)pf::remove_file(temp);
    return std::unexpected(std::move(e));
  };
  if (auto r = file->write_all(content); !r) return cleanup(r.error());
  if (auto r = file->sync(); !r) return cleanup(r.error());
  if (auto r = file->close(); !r) return cleanup(r.error());
  if (auto r = pf::rename_replace(temp, target); !r) return cleanup(r.error());
  // The rename is done; a folder that cannot be synced does not undo it.
  (void)pf::sync_directory(parent.empty() ? std::filesystem::path(".") : parent);
  return {};
}

}  // namespace qv::stores
