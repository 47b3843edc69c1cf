// Relative opens of sub-folders: the guarantees the index walk relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dir_list.h"
#include "support/scoped_env.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_of(DirListing& l) {
  std::vector<std::string> out;
  while (true) {
    auto item = l.next();
    if (!item || !*item) break;
    out.push_back((*item)->name.string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DirListingPosix, OpenChildTakesOnlyARealSubFolder) {
  test::TempDir root, outside;
  fs::create_directories(root / "real");
  std::ofstream(root / "real" / "inside.txt") << "x";
  std::ofstream(outside / "secret.txt") << "x";
  std::ofstream(root / "file.txt") << "x";
  fs::create_directory_symlink(outside.path(), root / "dirlink");
  fs::create_symlink(root / "real", root / "innerlink");
  auto parent = DirListing::open(root.path());
  ASSERT_TRUE(parent);

  auto real = parent->open_child("real");
  ASSERT_TRUE(real);
  EXPECT_EQ(names_of(*real), std::vector<std::string>{"inside.txt"});
  // A link is refused wherever it points; so are files and missing names.
  for (const char* refused : {"dirlink", "innerlink", "file.txt", "missing"})
    EXPECT_FALSE(parent->open_child(refused)) << refused;
}

TEST(DirListingPosix, OpenChildIsRelativeToTheOpenFolderNotItsPath) {
  // Once listed, a folder that is moved and replaced by a link keeps
  // giving its own sub-folders: nothing above it is looked up again.
  test::TempDir root, outside;
  fs::create_directories(root / "a" / "sub");
  std::ofstream(root / "a" / "sub" / "mine.txt") << "x";
  fs::create_directories(outside / "sub");
  std::ofstream(outside / "sub" / "theirs.txt") << "x";
  auto a = DirListing::open(root / "a");
  ASSERT_TRUE(a);
  fs::rename(root / "a", root / "moved");
  fs::create_directory_symlink(outside.path(), root / "a");
  auto sub = a->open_child("sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(names_of(*sub), std::vector<std::string>{"mine.txt"});
}

}  // namespace
}  // namespace qv::platform
