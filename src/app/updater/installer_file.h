// The installer's file in the update folder, written as it downloads so
// that no release is ever held in memory: a temporary file of a fixed name
// (one installation runs at a time, and one left by a crash is replaced by
// the next download), flushed to the disk and closed, then, once checked,
// renamed to its final name. Dropped before that, the temporary file is
// removed: no half-written installer stays behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/base/result.h"
#include "platform/fs.h"

namespace qv::app::updater {

class InstallerFile {
 public:
  // Creates the folder (private to the user) and a new temporary file in
  // it; `final_name` is one plain file name.
  static Result<InstallerFile> create(const std::filesystem::path& folder, std::string final_name);

  InstallerFile(InstallerFile&& other) noexcept;
  InstallerFile& operator=(InstallerFile&&) = delete;
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  ~InstallerFile();

  Status append(std::span<const char> chunk);
  std::uint64_t size() const { return size_; }
  // Flushes the bytes to the disk and closes the file, ready to be checked.
  Status finish();
  const std::filesystem::path& temp_path() const { return temp_; }
  // Renames the finished file to its final name, replacing a file there;
  // it then stays. Answers the final path.
  Result<std::filesystem::path> keep();

 private:
  InstallerFile(std::filesystem::path folder, std::filesystem::path temp, std::string final_name,
                platform::WriteFile file)
      : folder_(std::move(folder)), temp_(std::move(temp)), final_name_(std::move(final_name)), file_(std::move(file)) {}

  std::filesystem::path folder_, temp_;
  std::string final_name_;
  platform::WriteFile file_;
  std::uint64_t size_ = 0;
  bool owns_temp_ = true;
};

}  // namespace qv::app::updater
