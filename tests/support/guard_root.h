// Test fixture of the path guard and handle tests: a fresh root folder
// registered under the alias "r".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "core/files/guard.h"
#include "support/scoped_env.h"

namespace qv::test {

class GuardRootTest : public ::testing::Test {
 protected:
  GuardRootTest() : root_(tmp_ / "root") {
    std::filesystem::create_directories(root_);
    roots_["r"] = root_;
  }

  files::PathResult<files::ResolvedTarget> check(std::string_view relative) const {
    return files::check_target_path(roots_, root_, {}, "r", relative);
  }

  // A target the guard must accept.
  files::ResolvedTarget checked(std::string_view relative) const {
    auto t = check(relative);
    EXPECT_TRUE(t) << relative << ": " << (t ? std::string() : files::path_refusal_string(t.error()));
    return t.value_or(files::ResolvedTarget{});
  }

  TempDir tmp_;
  std::filesystem::path root_;
  files::RootMap roots_;
};

}  // namespace qv::test
