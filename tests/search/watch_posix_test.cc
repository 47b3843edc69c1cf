// Change watching: the inotify watch itself, and the index noticing a file
// created deep below a root without a full rebuild.
#include <gtest/gtest.h>

#include "core/search/index_manager.h"
#include "platform/dir_watch.h"
#include "support/scoped_env.h"
#include "support/search_tree.h"

using namespace qv::files;

namespace qv::search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DirWatchPosix, ReportsChangesInAddedFoldersOnce) {
  test::TempDir root;
  fs::create_directories(root / "a" / "b");
  auto w = platform::DirWatch::open(root.path());
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->poll());
  test::make_file(root / "a" / "b" / "unseen.txt");  // folder not added yet
  EXPECT_FALSE(w->poll());
  w->add_folder(root / "a" / "b");
  test::make_file(root / "a" / "b" / "seen.txt");
  EXPECT_TRUE(w->poll());
  EXPECT_FALSE(w->poll());
  test::make_file(root / "top.txt");
  EXPECT_TRUE(w->poll());
}

TEST(DirWatchPosix, AFolderThatCannotBeAddedCountsAsAChange) {
  test::TempDir root;
  auto w = platform::DirWatch::open(root.path());
  ASSERT_TRUE(w);
  w->add_folder(root / "missing");  // gone before it could be added: its parent saw that
  EXPECT_FALSE(w->poll());
  test::make_file(root / "file");
  w->poll();
  w->add_folder(root / "file");  // not a folder: a gap in the watch
  EXPECT_TRUE(w->poll());
}

class IndexWatch : public ::testing::Test {
 protected:
  IndexWatch() : home_env_("HOME", home_.path().string()) {}
  test::TempDir home_;
  test::ScopedEnv home_env_;
  test::TempDir data_;
  test::TempDir root_;
  test::TempDir other_;
  test::FakeClock clock_;
};

TEST_F(IndexWatch, AFileCreatedDeepBelowARootIsFoundByAPartialBuild) {
  test::make_file(root_ / "a" / "b" / "c" / "old.txt");
  test::make_file(other_ / "other.txt");
  const auto root_time = 1'000'000;
  test::set_mtime(root_.path(), root_time);
  RootMap roots{{"docs", root_.path()}, {"more", other_.path()}};
  IndexInstance inst(data_ / "cache.json", clock_.fn());
  auto search = [&](std::string name) {
    SearchRequest r;
    r.name = std::move(name);
    auto p = search_file_name_index(inst, roots, {}, r, nullptr, test::disk_hit_builder());
    EXPECT_TRUE(p);
    return *p;
  };
  while (search("").scanning) {
  }
  const SnapshotPtr first = inst.index.published;

  test::make_file(root_ / "a" / "b" / "c" / "new.txt");
  test::set_mtime(root_ / "a" / "b" / "c", 2'000'000);  // the root's own time stays
  // Within 15 s of the last build start the old snapshot answers, quietly.
  auto early = search("new.txt");
  EXPECT_FALSE(early.scanning);
  EXPECT_TRUE(early.hits.empty());
  EXPECT_EQ(inst.index.published, first);

  clock_.advance(15s);
  clock_.set_step(100ms);  // the slice stops after its first step
  IndexPage page = search("new.txt");
  clock_.set_step(0ms);
  // A partial build: only the changed root is queued, the other root's
  // entries are carried over.
  ASSERT_TRUE(inst.index.build);
  EXPECT_TRUE(inst.index.build->root_queue.empty());
  EXPECT_EQ(inst.index.build->current_root, 0u);
  ASSERT_EQ(inst.index.build->entries.size(), 1u);
  EXPECT_EQ(inst.index.build->entries[0].path(), "other.txt");
  while (page.scanning) page = search("new.txt");
  ASSERT_EQ(page.hits.size(), 1u);
  EXPECT_EQ(page.hits[0].path, "a/b/c/new.txt");
  EXPECT_EQ(search("other.txt").hits.size(), 1u);
}

}  // namespace
}  // namespace qv::search
