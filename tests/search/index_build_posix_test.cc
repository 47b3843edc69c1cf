// Walk cases that need POSIX file names and links.
#include <gtest/gtest.h>

#include "core/search/index_build.h"
#include "support/scoped_env.h"
#include "support/search_tree.h"
#include "support/unprivileged.h"

namespace qv::search {
namespace {

namespace fs = std::filesystem;

SnapshotPtr walk(const fs::path& root) {
  FileNameIndex ix;
  Scope s;
  s.roots = {{"r", root}};
  ix.scope = std::make_shared<const Scope>(std::move(s));
  IndexBuild b;
  b.root_queue = {0};
  ix.build = std::move(b);
  test::FakeClock clock;
  EXPECT_EQ(test::finish_build(ix, clock.fn()), SliceResult::finished);
  return ix.published;
}

std::vector<std::string> sorted_paths(const Snapshot& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.entries.size(); ++i) out.emplace_back(s.entries[i].path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(IndexBuildPosix, LinksAreNeitherListedNorFollowed) {
  test::TempDir root, outside;
  test::make_file(outside / "secret.txt");
  test::make_file(root / "real.txt");
  fs::create_directory_symlink(outside.path(), root / "dirlink");
  fs::create_symlink(outside / "secret.txt", root / "filelink");
  auto snap = walk(root.path());
  EXPECT_EQ(sorted_paths(*snap), std::vector<std::string>{"real.txt"});
  EXPECT_TRUE(snap->incomplete_roots.empty());
}

// Every name a request can name is indexed (a backslash is a character of
// a Linux name); one no request can name (bytes that are no UTF-8) is
// skipped with its subtree and leaves the root incomplete.
TEST(IndexBuildPosix, NamesARequestCanNameAreIndexedTheOthersMarkTheRoot) {
  const struct {
    const char* name;
    bool indexed;
  } cases[] = {
      {"colon:name", true}, {"tab\there", true},      {"ctl\x01", true},     {"c1\xc2\x85", true},
      {"con.h", true},      {"ends-with-dot.", true}, {"back\\slash", true}, {"bad\xff", false},
  };
  for (const auto& c : cases) {
    test::TempDir root;
    test::make_file(root / "ok.txt");
    test::make_file(root / c.name / "inside.txt");
    auto snap = walk(root.path());
    const std::string name = c.name;
    const std::vector<std::string> expected =
        c.indexed ? std::vector<std::string>{name, name + "/inside.txt", "ok.txt"} : std::vector<std::string>{"ok.txt"};
    auto paths = sorted_paths(*snap);
    std::sort(paths.begin(), paths.end());
    auto want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(paths, want) << name;
    EXPECT_EQ(snap->incomplete_roots.empty(), c.indexed) << name;
  }
}

// What a listing leaves out (a write's temporary file) is no hit either,
// and no reason to call the root incomplete; a folder of such a name is
// listed, so it is indexed.
TEST(IndexBuildPosix, WriteTemporaryFilesAreLeftOutLikeListingsDo) {
  test::TempDir root;
  const std::string temp = ".velk-" + std::string(43, 'A') + ".tmp";
  test::make_file(root / "ok.txt");
  test::make_file(root / temp);
  test::make_file(root / "d" / temp);
  std::filesystem::create_directories(root / "f" / temp);
  auto snap = walk(root.path());
  EXPECT_EQ(sorted_paths(*snap), (std::vector<std::string>{"d", "f", "f/" + temp, "ok.txt"}));
  EXPECT_TRUE(snap->incomplete_roots.empty());
}

TEST(IndexBuildPosix, FoldersBeyond256OpenLevelsAreNotWalked) {
  test::TempDir root;
  fs::path p = root.path();
  for (int i = 0; i < 300; ++i) p /= "d";
  fs::create_directories(p);
  auto snap = walk(root.path());
  // The root's listing is level 1; folders at levels 1 to 256 are listed,
  // the 256th cannot be opened.
  EXPECT_EQ(snap->entries.size(), 256u);
  EXPECT_EQ(snap->incomplete_roots, (std::set<std::uint64_t>{0}));
}

TEST(IndexBuildPosix, UnreadableFolderMarksTheRootButTheRestIsWalked) {
  // Root reads every folder: as root the test runs as nobody.
  if (test::ran_unprivileged()) return;
  test::TempDir root;
  test::make_file(root / "locked" / "x.txt");
  test::make_file(root / "open.txt");
  fs::permissions(root / "locked", fs::perms::none);
  auto snap = walk(root.path());
  fs::permissions(root / "locked", fs::perms::owner_all);
  EXPECT_EQ(sorted_paths(*snap), (std::vector<std::string>{"locked", "open.txt"}));
  EXPECT_EQ(snap->incomplete_roots, (std::set<std::uint64_t>{0}));
}

TEST(IndexBuildPosix, FilesBefore1970HaveNoTimeAndSortLast) {
  test::TempDir root;
  test::make_file(root / "ancient.txt", "x", -86'400'000);
  test::make_file(root / "epoch.txt", "x", 0);
  auto snap = walk(root.path());
  ASSERT_EQ(snap->entries.size(), 2u);
  EXPECT_EQ(snap->entries[0].path(), "epoch.txt");
  EXPECT_EQ(snap->entries[0].modified_ms, 0u);
  EXPECT_EQ(snap->entries[1].path(), "ancient.txt");
  EXPECT_FALSE(snap->entries[1].modified_ms);
}

}  // namespace
}  // namespace qv::search
