/*
 * Writes snapshots with write_index_cache_file and reads them back with load_index_cache. A file
 * is accepted only if it is undamaged, was written for exactly the scope asked for and holds
 * entries a build could have published; otherwise the load gives nothing. Most snapshots are put
 * together by hand with snapshot_of, and one comes from walking a real tree. Failed writes must
 * leave the previous file as it was and no temporary file beside it.
 */
#include <gtest/gtest.h>

#include "core/files/components.h"
#include "core/search/index_build.h"
#include "core/search/index_cache.h"
#include "support/scoped_env.h"
#include "support/search_tree.h"

namespace qv::search {
namespace {

namespace fs = std::filesystem;

// The folders are only names here and are never walked. The second root has a quote, a backslash
// and control characters, which must come back unchanged for the scope to match. With two roots, 0
// and 1 are the valid root numbers of an entry.
Scope sample_scope() {
  Scope s;
  s.roots = {{"docs", "/data/docs"}, {"w\"q\\\x01", "/data/work\t"}};
  s.excluded = {"/data/docs/node_modules"};
  return s;
}

// Entries in entry order unless `finish` is false.
Snapshot snapshot_of(std::vector<EntryView> entries, bool finish = true) {
  Snapshot s;
  for (const EntryView& e : entries) s.entries.push(e);
  // Without this the entries stay as pushed, which is how a wrongly ordered list gets into a file
  // below.
  if (finish) s.entries.finish();
  return s;
}

Snapshot sample_snapshot() {
  // Pushed out of time order on purpose. The entries cover both roots, a folder, quotes, a letter
  // outside ASCII, two paths that differ only in case and a file without a time.
  Snapshot s = snapshot_of({{"b/new.txt", 0, false, 2000},
                            {"a", 1, true, 1000},
                            {"quote \"q\"/Émile", 1, false, 1000},
                            {"b/c/Deeper.TXT", 0, false, 1500},
                            {"b/c/deeper.txt", 0, false, 1500},
                            {"z", 0, false, std::nullopt}});
  // 7 is no root of the sample scope, yet it must survive the round trip. An entry with such a
  // root number is refused.
  s.incomplete_roots = {1, 7};
  return s;
}

// A copy of an entry's values that can be compared. A missing time is not equal to time 0.
struct Row {
  std::string path;
  std::uint32_t root;
  bool directory;
  std::optional<std::uint64_t> modified_ms;
  bool operator==(const Row&) const = default;
};

// Keeps the list's order, so comparing two results checks the order of the entries too.
std::vector<Row> rows(const Snapshot& s) {
  std::vector<Row> out;
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    const EntryView e = s.entries[i];
    out.push_back({e.path(), e.root, e.directory, e.modified_ms});
  }
  return out;
}

// Counts folders as well as files, but does not look inside them. A temporary file left by a write
// would raise the count.
std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(IndexCache, WritesAndReadsBackTheSameSnapshot) {
  test::TempDir tmp;
  const fs::path file = tmp / "sub" / "file-name-index.json";
  const Snapshot snap = sample_snapshot();
  // The folder sub does not exist yet, so the write has to create it.
  ASSERT_TRUE(write_index_cache_file(file, sample_scope(), snap));
  auto back = load_index_cache(file, sample_scope());
  ASSERT_TRUE(back);
  EXPECT_EQ(rows(*back), rows(snap));
  EXPECT_EQ(back->incomplete_roots, (std::set<std::uint64_t>{1, 7}));
  ASSERT_TRUE(back->entries.searchable_by_name());
  // Two names match when case is ignored. The loaded list must give the same position as the one
  // it was written from.
  EXPECT_EQ(back->entries.next_name_match("deeper", 0), snap.entries.next_name_match("deeper", 0));
  // Only the target is left in the folder.
  EXPECT_EQ(files_in(tmp / "sub"), 1u);

  Snapshot empty;
  empty.entries.finish();
  ASSERT_TRUE(write_index_cache_file(tmp / "c.json", Scope{}, empty));
  auto none = load_index_cache(tmp / "c.json", Scope{});
  // An empty index is a valid result and must be distinguishable from a refused file, which gives
  // no snapshot at all.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entries.empty());
  EXPECT_TRUE(none->incomplete_roots.empty());
}

// A tree indexed, saved and loaded again answers every name as the fresh
// index does.
TEST(IndexCache, ALoadedIndexAnswersAsTheFreshOne) {
  test::TempDir root, tmp;
  std::uint64_t t = 1'700'000'000'000;
  for (const char* p : {"Report.PDF", "a/b/annual-report.xlsx", "a/b/c/notes.md", "a/B2/Ärger.txt", "x.y/z", "x/y",
                        "same/one.txt", "same/two.txt", "same/Three.txt"})
    test::make_file(root / fs::path(p).make_preferred(), "x", static_cast<std::int64_t>(t -= 1000));
  // t still has the value given to same/Three.txt, so these two files have equal times and their
  // order has to come from something other than time.
  test::make_file(root / "same" / "four.txt", "x", static_cast<std::int64_t>(t));
  FileNameIndex ix;
  Scope scope;
  scope.roots = {{"r", root.path()}};
  ix.scope = std::make_shared<const Scope>(scope);
  ix.build.emplace();
  ix.build->root_queue = {0};
  test::FakeClock clock;
  ASSERT_EQ(test::finish_build(ix, clock.fn()), SliceResult::finished);
  const Snapshot& fresh = *ix.published;
  // Ten files and seven folders make 17 entries. The check keeps the comparisons below from
  // passing on two nearly empty lists.
  ASSERT_GE(fresh.entries.size(), 15u);

  ASSERT_TRUE(write_index_cache_file(tmp / "c.json", scope, fresh));
  auto loaded = load_index_cache(tmp / "c.json", scope);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(rows(*loaded), rows(fresh));
  // The needles are in lower case while some names are not, Ärger.txt among them, so case is also
  // ignored outside ASCII. The last needle matches nothing, and both lists must then be empty.
  for (std::string_view needle : {"report", "txt", "ärger", "b", "y", "same", "nothing"}) {
    std::vector<std::size_t> a, b;
    // The search includes its start position, so it goes on one past each match; starting at *i
    // would find the same entry forever.
    for (auto i = fresh.entries.next_name_match(needle, 0); i; i = fresh.entries.next_name_match(needle, *i + 1))
      a.push_back(*i);
    for (auto i = loaded->entries.next_name_match(needle, 0); i; i = loaded->entries.next_name_match(needle, *i + 1))
      b.push_back(*i);
    EXPECT_EQ(a, b) << needle;
  }
}

TEST(IndexCache, RefusesOldDamagedAndForeignFiles) {
  test::TempDir tmp;
  const fs::path file = tmp / "c.json";
  ASSERT_TRUE(write_index_cache_file(file, sample_scope(), sample_snapshot()));
  const std::string good = test::read_all(file);

  std::vector<std::pair<std::string, std::string>> refused = {
      {"the text form of before",
       R"({"version":1,"scope":{"roots":[],"excluded":[]},"snapshot":{"entries":[],"incomplete_roots":[]}})"},
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"a byte after the end", good + "x"},
  };
  // Every single changed byte, the sum's own included.
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    // Flips one bit, so the byte always differs from the original: 'A' (0x41) becomes 'a' (0x61),
    // for example.
    bad[i] = static_cast<char>(bad[i] ^ 0x20);
    refused.emplace_back("byte " + std::to_string(i) + " changed", bad);
  }
  for (const auto& [why, content] : refused) {
    test::write_all(file, content);
    EXPECT_FALSE(load_index_cache(file, sample_scope())) << why;
  }
  EXPECT_FALSE(load_index_cache(tmp / "missing.json", sample_scope()));
}

// Files the writer makes from lists a build never publishes: well summed,
// and still refused.
TEST(IndexCache, RefusesEntriesABuildNeverPublishes) {
  test::TempDir tmp;
  const fs::path file = tmp / "c.json";
  // In the first two cases the times are equal, so the order is decided by path and by root, and
  // both are reversed. Root 2 is the first number past the two roots of the sample scope.
  const std::vector<std::pair<std::string, Snapshot>> cases = {
      {"out of order", snapshot_of({{"b", 0, false, 5}, {"a", 0, false, 5}}, false)},
      {"roots out of order", snapshot_of({{"a", 1, false, 5}, {"a", 0, false, 5}}, false)},
      {"root out of range", snapshot_of({{"a", 2, false, 5}})},
      {"a dot folder", snapshot_of({{"./a", 0, false, 5}})},
      {"a doubled slash", snapshot_of({{"a//b", 0, false, 5}})},
      {"a trailing slash", snapshot_of({{"a/", 0, false, 5}})},
      {"not UTF-8", snapshot_of({{"\xff", 0, false, 5}})},
      {"an empty path", snapshot_of({{"", 0, false, 5}})},
  };
  for (const auto& [why, snap] : cases) {
    // The write must succeed, otherwise the refusal below would only show that there was no file
    // to read.
    ASSERT_TRUE(write_index_cache_file(file, sample_scope(), snap)) << why;
    EXPECT_FALSE(load_index_cache(file, sample_scope())) << why;
  }
  // A backslash is a character of a Linux name; on Windows it separates,
  // which a stored path never does.
  ASSERT_TRUE(write_index_cache_file(file, sample_scope(), snapshot_of({{"a\\b", 0, false, 5}})));
  EXPECT_EQ(static_cast<bool>(load_index_cache(file, sample_scope())),
            files::kHostPathStyle == files::PathStyle::posix);
  // Two equal neighbours are in order.
  ASSERT_TRUE(write_index_cache_file(file, sample_scope(), snapshot_of({{"a", 0, false, 5}, {"a", 0, false, 5}})));
  EXPECT_TRUE(load_index_cache(file, sample_scope()));
}

TEST(IndexCache, ScopeMustMatchExactly) {
  test::TempDir tmp;
  const fs::path file = tmp / "c.json";
  ASSERT_TRUE(write_index_cache_file(file, sample_scope(), sample_snapshot()));
  // Each variant changes one thing. Entries refer to roots by position, so after a swap they would
  // belong to the wrong folders; a dropped exclusion or an added root would leave files that the
  // stored walk never listed.
  Scope reordered = sample_scope();
  std::swap(reordered.roots[0], reordered.roots[1]);
  Scope renamed = sample_scope();
  renamed.roots[0].first = "Docs";
  Scope unexcluded = sample_scope();
  unexcluded.excluded.clear();
  Scope more = sample_scope();
  more.roots.emplace_back("more", "/data/more");
  for (const Scope& s : {reordered, renamed, unexcluded, more}) EXPECT_FALSE(load_index_cache(file, s));
}

TEST(IndexCache, SizeLimitIsInclusive) {
  test::TempDir tmp;
  const fs::path file = tmp / "c.json";
  ASSERT_TRUE(write_index_cache_file(file, sample_scope(), sample_snapshot()));
  const auto size = fs::file_size(file);
  // A file of exactly the limit is read, and one byte less refuses it.
  EXPECT_TRUE(load_index_cache(file, sample_scope(), size));
  EXPECT_FALSE(load_index_cache(file, sample_scope(), size - 1));

  // A file over the writer's limit leaves the old file and no temporary.
  const std::string before = test::read_all(file);
  Snapshot big = snapshot_of({{"b/new.txt", 0, false, 2000}, {"more", 0, false, std::nullopt}});
  // The limit of 10 bytes makes this write fail, not the two entries.
  auto r = write_index_cache_file(file, sample_scope(), big, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "search index exceeds the cache size limit");
  EXPECT_EQ(test::read_all(file), before);
  EXPECT_EQ(files_in(tmp.path()), 1u);
}

// Linux names are bytes that need not be UTF-8 (Windows names are UTF-16).
#ifndef _WIN32
TEST(IndexCache, WriterRefusesFoldersThatAreNotUnicode) {
  test::TempDir tmp;
  const fs::path file = tmp / "c.json";
  // Stands for an earlier file. Its content need not be a valid index, since the test only checks
  // that the failed write does not touch it.
  test::write_all(file, "old");
  Scope s = sample_scope();
  // The byte 0xff occurs in no UTF-8 text, so this folder cannot be stored as text.
  s.roots[0].second = fs::path("/data/caf\xff");
  auto r = write_index_cache_file(file, s, sample_snapshot());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(test::read_all(file), "old");
  EXPECT_EQ(files_in(tmp.path()), 1u);
}
#endif

}  // namespace
}  // namespace qv::search
