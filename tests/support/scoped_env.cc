/*
 * Sets up environment variables and files for one test scope, with constructors that record or
 * create and destructors that restore or delete, plus whole-file helpers.
 */
#include "support/scoped_env.h"

#include <fstream>
#include <sstream>

#include "core/base/secrets.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace qv::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(platform::get_env(name_)) {
  if (value) platform::set_env(name_, *value);
  else platform::unset_env(name_);
}

ScopedEnv::~ScopedEnv() {
  // An empty old_ means there was no value to record, so the variable is unset again, not set to
  // empty text.
  if (old_) platform::set_env(name_, *old_);
  else platform::unset_env(name_);
}

TempDir::TempDir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  path_ = base / ("qv-test-" + generate_random_token().substr(0, 12));
  std::filesystem::create_directories(path_);
  // Tests compare against canonical forms.
  if (auto c = platform::canonical(path_)) path_ = *c;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Deleting entries needs write and search rights on the folder, so owner rights a test took away
  // come back first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace qv::test
