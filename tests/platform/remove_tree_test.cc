/*
 * Builds small trees in a temporary folder, calls remove_tree on them and checks on disk what went
 * and what stayed, including the targets of links.
 */
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTree, RemovesNestedFoldersAndReadOnlyFilesAndAcceptsMissing) {
  test::TempDir dir;
  const fs::path tree = dir / "exec-tmp";
  fs::create_directories(tree / "job_a" / "deep" / "er");
  test::write_all(tree / "job_a" / "deep" / "er" / "f.txt", "x");
  test::write_all(tree / "top.txt", "y");
  // Windows refuses to delete a file marked read-only, while POSIX looks at the permissions of its
  // folder, so this file tries the removal on both.
  fs::permissions(tree / "top.txt", fs::perms::owner_read, fs::perm_options::replace);

  ASSERT_TRUE(remove_tree(tree).has_value());
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(remove_tree(tree).has_value()) << "a missing tree is no error";
}

TEST(RemoveTree, RemovesLinksWithoutTouchingWhatTheyPointTo) {
  test::TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "keep");
  test::write_all(outside / "keep" / "precious.txt", "data");
  const fs::path tree = dir / "exec-tmp";
  fs::create_directories(tree / "job_a");
  std::error_code ec;
  fs::create_directory_symlink(outside, tree / "job_a" / "link", ec);
  // Windows may refuse symbolic links to an ordinary account, so a failure here skips the test.
  if (ec) GTEST_SKIP() << "folder links cannot be made here: " << ec.message();
  fs::create_symlink(outside / "keep" / "precious.txt", tree / "file-link", ec);

  ASSERT_TRUE(remove_tree(tree).has_value());
  EXPECT_FALSE(fs::exists(tree));
  // Both links lead to this file, one through its folder and one directly, so following either
  // would lose the data.
  EXPECT_EQ(test::read_all(outside / "keep" / "precious.txt"), "data");
}

}  // namespace
}  // namespace qv::platform
