/*
 * Makes small trees in temporary folders, walks them and checks what the walk publishes.
 * index_over puts a scope and a queued build into a FileNameIndex; build_index_snapshot then
 * advances that build by one slice, and finish_build carries it to the end. While a build is
 * unfinished its entries are in ix.build; once finished, ix.build is empty and the result is in
 * ix.published. Limits must therefore be set on ix.build before the first slice. Published entries
 * come newest first, so tests that only care which paths exist sort them.
 */
#include <gtest/gtest.h>

#include "core/files/canonical.h"
#include "core/search/index_build.h"
#include "support/scoped_env.h"
#include "support/search_tree.h"

using namespace qv::files;

namespace qv::search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An index over the given roots, with a build of all of them queued.
FileNameIndex index_over(std::vector<std::pair<std::string, fs::path>> roots, std::vector<fs::path> excluded = {},
                         std::vector<fs::path> known = {}) {
  FileNameIndex ix;
  Scope s;
  s.roots = std::move(roots);
  s.excluded = std::move(excluded);
  // The scope has to be in place before the queue is filled, because the loop and
  // plan_priority_folders both read it, and s is empty of use after the move.
  ix.scope = std::make_shared<const Scope>(std::move(s));
  IndexBuild b;
  // The queue holds positions in scope->roots, so two roots give {0, 1}. An entry's root and the
  // numbers in incomplete_roots count the same way.
  for (std::uint32_t i = 0; i < ix.scope->roots.size(); ++i) b.root_queue.push_back(i);
  b.priority_folders = plan_priority_folders(*ix.scope, b.root_queue, known);
  ix.build = std::move(b);
  return ix;
}

// Keeps the list's order and drops the root number, so equal relative paths from two roots would
// look the same here.
std::vector<std::string> paths_of(const EntryList& l) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < l.size(); ++i) out.emplace_back(l[i].path());
  return out;
}

TEST(IndexBuild, WalksEveryRootIntoOneSnapshotInEntryOrder) {
  test::TempDir a, b;
  test::make_file(a / "new.txt", "x", 3'000'000);
  test::make_file(a / "sub" / "old.txt", "x", 1'000'000);
  test::make_file(b / "same.txt", "x", 1'000'000);
  // Set after old.txt exists, since creating a file in a folder changes the folder's own time.
  test::set_mtime(a / "sub", 2'000'000);
  auto ix = index_over({{"a", a.path()}, {"b", b.path()}});
  test::FakeClock clock;
  ASSERT_EQ(test::finish_build(ix, clock.fn()), SliceResult::finished);
  EXPECT_FALSE(ix.build);
  ASSERT_TRUE(ix.published);
  // Newest first: 3'000'000, then the folder at 2'000'000, then two files at 1'000'000. That tie
  // goes to the lower root, so sub/old.txt of root 0 precedes same.txt of root 1 although its path
  // sorts later.
  EXPECT_EQ(paths_of(ix.published->entries), (std::vector<std::string>{"new.txt", "sub", "sub/old.txt", "same.txt"}));
  const EntryView sub = ix.published->entries[1];
  EXPECT_TRUE(sub.directory);
  EXPECT_EQ(sub.modified_ms, 2'000'000u);
  EXPECT_EQ(ix.published->entries[3].root, 1u);
  EXPECT_TRUE(ix.published->incomplete_roots.empty());
}

TEST(IndexBuild, ExcludedFoldersAreLeftOutWithoutMarkingTheRoot) {
  test::TempDir a, b;
  test::make_file(a / "keep.txt");
  test::make_file(a / "Skip" / "inner.txt");
  test::make_file(a / "deep" / "skip2" / "x.txt");
  test::make_file(a / "deep" / "y.txt");
  test::make_file(b / "z.txt");
  // One exclusion directly below a root, one deeper down and one whole root. The folder deep stays
  // listed because only its child is excluded.
  auto ix = index_over({{"a", a.path()}, {"b", b.path()}}, {a / "Skip", a / "deep" / "skip2", b.path()});
  test::FakeClock clock;
  ASSERT_EQ(test::finish_build(ix, clock.fn()), SliceResult::finished);
  auto paths = paths_of(ix.published->entries);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"deep", "deep/y.txt", "keep.txt"}));
  EXPECT_TRUE(ix.published->incomplete_roots.empty());  // the excluded root b is skipped, not partial
}

TEST(IndexBuild, EntryLimitEndsTheWalkAndMarksTheRestIncomplete) {
  test::TempDir a, b, c;
  test::make_file(a / "one.txt");
  for (int i = 0; i < 10; ++i) test::make_file(b / test::numbered("f", i));
  test::make_file(c / "later.txt");
  auto ix = index_over({{"a", a.path()}, {"b", b.path()}, {"c", c.path()}});
  // The walk takes one.txt and four of the ten files in b, which makes five. Root 0 was done by
  // then, root 1 is cut off and root 2 is never reached, hence {1, 2} below.
  ix.build->max_entries = 5;
  test::FakeClock clock;
  ASSERT_EQ(test::finish_build(ix, clock.fn()), SliceResult::finished);
  EXPECT_EQ(ix.published->entries.size(), 5u);
  EXPECT_EQ(ix.published->incomplete_roots, (std::set<std::uint64_t>{1, 2}));
}

TEST(IndexBuild, PathByteLimit) {
  test::TempDir a;
  test::make_file(a / "aaaa");
  test::make_file(a / "bbbb");
  auto ix = index_over({{"a", a.path()}});
  // Each name has four bytes: the first fits into seven, the second would bring the sum to eight.
  // Which of the two is kept depends on the order the folder is read in, so only the count is
  // checked.
  ix.build->max_path_bytes = 7;
  test::FakeClock clock;
  ASSERT_EQ(test::finish_build(ix, clock.fn()), SliceResult::finished);
  EXPECT_EQ(ix.published->entries.size(), 1u);
  EXPECT_EQ(ix.published->incomplete_roots, (std::set<std::uint64_t>{0}));
}

TEST(IndexBuild, KnownFoldersInsideARootAreWalkedFirstAndOnce) {
  test::TempDir a;
  for (int i = 0; i < 6; ++i) test::make_file(a / "aaa" / test::numbered("early", i));
  test::make_file(a / "home" / "Desktop" / "d1.txt");
  test::make_file(a / "home" / "Documents" / "inner" / "doc.txt");
  auto known = std::vector<fs::path>{a / "home" / "Desktop", a / "home" / "Documents" / "inner",
                                     a / "home" / "Documents", a.path(), a / "missing"};
  auto ix = index_over({{"a", a.path()}}, {}, known);
  // Documents/inner lies below nothing planned before it, Documents then
  // lies above it and is planned too; the root itself and a missing
  // folder are not.
  ASSERT_EQ(ix.build->priority_folders.size(), 3u);
  // The plan holds canonical paths, which can be spelled differently from the temporary folder's
  // own path, so the expected value is made canonical as well.
  EXPECT_EQ(ix.build->priority_folders[0].second, *canonical_path(a / "home" / "Desktop"));

  test::FakeClock clock;
  clock.set_step(60ms);  // each slice ends after two steps by time
  // Both slices must leave the build unfinished, because the check below looks at the entries in
  // the order they were collected. The published list is ordered by time and would not show what
  // was walked first.
  ASSERT_EQ(build_index_snapshot(ix, nullptr, clock.fn()), SliceResult::not_finished);
  ASSERT_EQ(build_index_snapshot(ix, nullptr, clock.fn()), SliceResult::not_finished);
  ASSERT_TRUE(ix.build);
  // The first entries collected come from the Desktop.
  ASSERT_GE(ix.build->entries.size(), 1u);
  EXPECT_EQ(ix.build->entries[0].path(), "home/Desktop/d1.txt");
  // The clock still moves 60ms a step, so the rest of the walk also runs in many short slices.
  ASSERT_EQ(test::finish_build(ix, clock.fn()), SliceResult::finished);
  auto paths = paths_of(ix.published->entries);
  std::sort(paths.begin(), paths.end());
  // These paths lie in folders walked early and are met again when the walk of the root gets
  // there. A count of two would mean that the second visit listed them again.
  for (const char* once : {"home/Desktop", "home/Desktop/d1.txt", "home/Documents/inner/doc.txt", "home/Documents/inner"})
    EXPECT_EQ(std::count(paths.begin(), paths.end(), once), 1) << once;
  // Six early files, plus aaa, home, Desktop, d1.txt, Documents, inner and doc.txt.
  EXPECT_EQ(paths.size(), 6u + 7u);
}

TEST(IndexBuild, SlicesStopAfter2048StepsAndResumeWhereTheyStopped) {
  test::TempDir a;
  for (int i = 0; i < 3000; ++i) test::make_file(a / test::numbered("f", i));
  auto ix = index_over({{"a", a.path()}});
  test::FakeClock clock;
  ASSERT_EQ(build_index_snapshot(ix, nullptr, clock.fn()), SliceResult::not_finished);
  // One step takes the root, the rest read items.
  EXPECT_EQ(ix.build->entries.size(), 2047u);
  // 953 files are left after the first 2047, so the second slice ends the walk well within its
  // step count.
  ASSERT_EQ(build_index_snapshot(ix, nullptr, clock.fn()), SliceResult::finished);
  EXPECT_EQ(ix.published->entries.size(), 3000u);
}

// A tree wide and deep enough that many folders are read ahead at once
// while the slices consume them: every item is listed exactly once, and a
// limit reached mid-walk stops it with the readers still busy.
TEST(IndexBuild, WideTreesAreListedOnceAcrossSlicesAndStopAtTheLimit) {
  test::TempDir a;
  std::vector<std::string> expected;
  for (int t = 0; t < 6; ++t) {
    const std::string top = test::numbered("t", t);
    expected.push_back(top);
    for (int s = 0; s < 8; ++s) {
      const std::string sub = test::numbered("s", s);
      expected.push_back(top + "/" + sub);
      for (int f = 0; f < 60; ++f) {
        const std::string file = test::numbered("f", f, ".txt");
        expected.push_back(top + "/" + sub + "/" + file);
        test::make_file(a / top / sub / file);
      }
    }
  }
  std::sort(expected.begin(), expected.end());
  // The tree has 6 + 48 + 2880 = 2934 items. If it fitted into one slice, the checks of resuming
  // below would test nothing.
  ASSERT_GT(expected.size(), kSliceSteps);

  auto ix = index_over({{"a", a.path()}});
  test::FakeClock clock;
  // Starts at one because the loop counts only the calls that leave work over, not the last one.
  int slices = 1;
  while (build_index_snapshot(ix, nullptr, clock.fn()) == SliceResult::not_finished) ++slices;
  EXPECT_GE(slices, 2);
  auto paths = paths_of(ix.published->entries);
  std::sort(paths.begin(), paths.end());
  // Comparing whole sorted lists finds a missing path as well as one listed twice.
  EXPECT_EQ(paths, expected);
  EXPECT_TRUE(ix.published->incomplete_roots.empty());

  // The limits stop the walk at its first item, within the first slice and after more than one
  // slice. All are below 2934, so the root is left incomplete each time.
  for (std::size_t limit : {std::size_t{1}, std::size_t{100}, kSliceSteps + 7}) {
    auto limited = index_over({{"a", a.path()}});
    limited.build->max_entries = limit;
    ASSERT_EQ(test::finish_build(limited, clock.fn()), SliceResult::finished);
    EXPECT_EQ(limited.published->entries.size(), limit);
    EXPECT_EQ(limited.published->incomplete_roots, (std::set<std::uint64_t>{0}));
  }
}

TEST(IndexBuild, CancelLeavesTheBuildToResume) {
  test::TempDir a;
  test::make_file(a / "x");
  auto ix = index_over({{"a", a.path()}});
  std::atomic<bool> cancel{true};
  test::FakeClock clock;
  // The flag is set before the first call, so nothing is published, but the build stays in the
  // index and a later call can complete it.
  EXPECT_EQ(build_index_snapshot(ix, &cancel, clock.fn()), SliceResult::cancelled);
  EXPECT_TRUE(ix.build);
  EXPECT_FALSE(ix.published);
  cancel = false;
  EXPECT_EQ(test::finish_build(ix, clock.fn()), SliceResult::finished);
  EXPECT_EQ(ix.published->entries.size(), 1u);
}

TEST(IndexBuild, MissingRootIsIncomplete) {
  test::TempDir a;
  auto ix = index_over({{"gone", a / "missing"}});
  test::FakeClock clock;
  // A root that cannot be opened does not fail the build: it finishes, publishes a snapshot and
  // names the root as incomplete.
  ASSERT_EQ(test::finish_build(ix, clock.fn()), SliceResult::finished);
  EXPECT_EQ(ix.published->incomplete_roots, (std::set<std::uint64_t>{0}));
}

}  // namespace
}  // namespace qv::search
