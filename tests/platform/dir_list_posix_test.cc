// Relative opens of sub-folders: the guarantees the index walk relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/dir_list.h"
#include "support/scoped_env.h"
#include "support/search_tree.h"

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

// A folder whose names take several reads of the system's listing: every
// item comes once, with the kind and time of the item itself, a link
// flagged and never taken for its target.
TEST(DirListingPosix, ALongFolderIsListedWholeWithEachItemsOwnKindAndTime) {
  test::TempDir root, outside;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) test::make_file(root / ("file-with-a-longish-name-" + std::to_string(i) + ".txt"), "x", 1'000'000 + i);
  fs::create_directories(root / "sub");
  test::set_mtime(root / "sub", 42'000);
  fs::create_directory_symlink(outside.path(), root / "link");
  auto l = DirListing::open(root.path());
  ASSERT_TRUE(l);
  std::map<std::string, DirItem> seen;
  while (true) {
    auto item = l->next();
    ASSERT_TRUE(item);
    if (!*item) break;
    EXPECT_TRUE(seen.emplace((*item)->name.string(), **item).second) << (*item)->name;
  }
  ASSERT_EQ(seen.size(), kFiles + 2u);
  for (int i : {0, 1234, kFiles - 1}) {
    const DirItem& f = seen.at("file-with-a-longish-name-" + std::to_string(i) + ".txt");
    EXPECT_FALSE(f.directory);
    EXPECT_FALSE(f.reparse_point);
    EXPECT_EQ(f.modified_ms, 1'000'000u + i);
  }
  EXPECT_TRUE(seen.at("sub").directory);
  EXPECT_EQ(seen.at("sub").modified_ms, 42'000u);
  EXPECT_TRUE(seen.at("link").reparse_point);
  EXPECT_FALSE(seen.at("link").directory);
  // Exhausted, it stays so, and still opens its sub-folders.
  auto again = l->next();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_TRUE(l->open_child("sub"));
}

}  // namespace
}  // namespace qv::platform
