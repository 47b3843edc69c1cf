#include "app/updater/installer_file.h"

#include <string_view>
#include <utility>

namespace qv::app::updater {

namespace {

constexpr std::string_view kTempName = ".Quorvane-setup.download";

std::string failed(std::string_view what, const platform::SysError& e) { return std::string(what) + ": " + e.message(); }

}  // namespace

Result<InstallerFile> InstallerFile::create(const std::filesystem::path& folder, std::string final_name) {
  if (auto made = platform::create_directories(folder); !made)
    return fail(failed("the update folder cannot be created", made.error()));
  const std::filesystem::path temp = folder / kTempName;
  // What an ended download left; a link there is removed itself.
  if (auto gone = platform::remove_file(temp); !gone && !platform::is_not_found(gone.error()))
    return fail(failed("an earlier download cannot be removed", gone.error()));
  auto file = platform::WriteFile::create_new(temp);
  if (!file) return fail(failed("the installer file cannot be created", file.error()));
  return InstallerFile(folder, temp, std::move(final_name), std::move(*file));
}

InstallerFile::InstallerFile(InstallerFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      temp_(std::move(other.temp_)),
      final_name_(std::move(other.final_name_)),
      file_(std::move(other.file_)),
      size_(other.size_),
      owns_temp_(std::exchange(other.owns_temp_, false)) {}

InstallerFile::~InstallerFile() {
  if (!owns_temp_) return;
  if (file_.is_open()) (void)file_.close();
  (void)platform::remove_file(temp_);
}

Status InstallerFile::append(std::span<const char> chunk) {
  if (auto w = file_.write_all(std::string_view(chunk.data(), chunk.size())); !w)
    return fail(failed("the installer file cannot be written", w.error()));
  size_ += chunk.size();
  return {};
}

Status InstallerFile::finish() {
  if (auto r = file_.sync(); !r) return fail(failed("the installer file cannot be flushed", r.error()));
  if (auto r = file_.close(); !r) return fail(failed("the installer file cannot be closed", r.error()));
  return {};
}

Result<std::filesystem::path> InstallerFile::keep() {
  const std::filesystem::path target = folder_ / final_name_;
  if (auto r = platform::rename_replace(temp_, target); !r)
    return fail(failed("the installer file cannot be renamed", r.error()));
  owns_temp_ = false;
  // The rename is done; a folder that cannot be synced does not undo it.
  (void)platform::sync_directory(folder_);
  return target;
}

}  // namespace qv::app::updater
