#include <gtest/gtest.h>

#include "core/search/index_cache.h"
#include "support/scoped_env.h"

namespace qv::search {
namespace {

namespace fs = std::filesystem;

Scope sample_scope() {
  Scope s;
  s.roots = {{"docs", "/data/docs"}, {"w\"q\\\x01", "/data/work\t"}};
  s.excluded = {"/data/docs/node_modules"};
  return s;
}

Snapshot sample_snapshot() {
  Snapshot s;
  s.entries.push("b/new.txt", 0, false, 2000);
  s.entries.push("a", 1, true, 1000);
  s.entries.push("quote \"q\"/é", 1, false, 1000);
  s.entries.push("z", 0, false, std::nullopt);
  s.incomplete_roots = {1};
  return s;
}

std::string doc(std::string_view entries, std::string_view extra = "") {
  return std::string(R"({"version":1,"scope":{"roots":[["docs","/data/docs"],["w\"q\\\u0001","/data/work\t"]],)")
      + R"("excluded":["/data/docs/node_modules"]},"snapshot":{"entries":[)" + std::string(entries) +
      R"(],"incomplete_roots":[1]})" + std::string(extra) + "}";
}

std::vector<std::string> paths(const Snapshot& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.entries.size(); ++i) out.emplace_back(s.entries[i].path);
  return out;
}

TEST(IndexCache, WritesTheCompactFormAndReadsItBack) {
  test::TempDir tmp;
  const fs::path file = tmp / "sub" / "file-name-index.json";
  ASSERT_TRUE(write_index_cache_file(file, sample_scope(), sample_snapshot()));
  EXPECT_EQ(test::read_all(file),
            doc(R"({"root":0,"path":"b/new.txt","kind":"file","modified_ms":2000},)"
                R"({"root":1,"path":"a","kind":"directory","modified_ms":1000},)"
                R"({"root":1,"path":"quote \"q\"/é","kind":"file","modified_ms":1000},)"
                R"({"root":0,"path":"z","kind":"file","modified_ms":null})"));
  auto back = load_index_cache(file, sample_scope());
  ASSERT_TRUE(back);
  EXPECT_EQ(paths(*back), paths(sample_snapshot()));
  EXPECT_EQ(back->entries[3].modified_ms, std::nullopt);
  EXPECT_TRUE(back->entries[1].directory);
  EXPECT_EQ(back->incomplete_roots, std::set<std::uint64_t>{1});
  // Only the target is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "sub"), fs::directory_iterator()), 1);
}

TEST(IndexCache, EmptySnapshotRoundTrips) {
  test::TempDir tmp;
  Scope s;
  ASSERT_TRUE(write_index_cache_file(tmp / "c.json", s, Snapshot{}));
  EXPECT_EQ(test::read_all(tmp / "c.json"),
            R"({"version":1,"scope":{"roots":[],"excluded":[]},"snapshot":{"entries":[],"incomplete_roots":[]}})");
  auto back = load_index_cache(tmp / "c.json", s);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->entries.empty());
}

TEST(IndexCache, ReaderAcceptsTheOtherDocumentedForms) {
  test::TempDir tmp;
  const fs::path file = tmp / "c.json";
  const std::string forms[] = {
      // Array forms of every record, keys in another order, unknown keys at
      // any level, a missing modified_ms, the enum-object kind, whitespace.
      R"( [1, [[["docs","/data/docs"],["w\"q\\\u0001","/data/work\t"]],["/data/docs/node_modules"]],)"
      R"( [[[0,"b/new.txt","file",2000], {"kind":{"directory":null},"x":[{"y":[]}],"path":"a","root":1,)"
      R"("modified_ms":1000}, {"root":0,"path":"z","kind":"file"}],[1,1]]] )"
      "\r\n\t",
      R"({"snapshot":{"incomplete_roots":[1],"entries":[{"root":0,"path":"b/new.txt","kind":"file","modified_ms":2000}]},)"
      R"("extra":{"deep":[1,2,{"k":null}]},"version":1,"scope":{"excluded":["/data/docs/node_modules"],)"
      R"("roots":[["docs","/data/docs"],["w\"q\\\u0001","/data/work\t"]]}})",
      // Two equal neighbours are in order.
      doc(R"({"root":0,"path":"a","kind":"file","modified_ms":5},{"root":0,"path":"a","kind":"file","modified_ms":5})"),
      // Escaped surrogate pair.
      doc(R"({"root":0,"path":"\ud83d\ude00","kind":"file","modified_ms":5})"),
  };
  for (const auto& f : forms) {
    test::write_all(file, f);
    EXPECT_TRUE(load_index_cache(file, sample_scope())) << f;
  }
}

TEST(IndexCache, ReaderRefusesAnythingElse) {
  test::TempDir tmp;
  const fs::path file = tmp / "c.json";
  const std::string entry = R"({"root":0,"path":"a","kind":"file","modified_ms":5})";
  auto with_entry = [&](std::string e) { return doc(e); };
  std::string deep = "[]";
  for (int i = 0; i < 126; ++i) deep = "[" + deep + "]";  // 128 levels with the outer object
  const std::string refused[] = {
      std::string(R"({"version":2)") + doc(entry).substr(12),
      std::string(R"({"version":1.0)") + doc(entry).substr(12),
      std::string(R"({"version":-1)") + doc(entry).substr(12),
      with_entry(R"({"root":0,"path":"a//b","kind":"file","modified_ms":5})"),
      with_entry(R"({"root":0,"path":"a/","kind":"file","modified_ms":5})"),
      with_entry(R"({"root":0,"path":"./a","kind":"file","modified_ms":5})"),
      with_entry(R"({"root":0,"path":"a\\b","kind":"file","modified_ms":5})"),
      with_entry(R"({"root":0,"path":"","kind":"file","modified_ms":5})"),
      with_entry(R"({"root":2,"path":"a","kind":"file","modified_ms":5})"),
      with_entry(R"({"root":4294967296,"path":"a","kind":"file","modified_ms":5})"),
      with_entry(R"({"root":0,"path":"a","kind":"link","modified_ms":5})"),
      with_entry(R"({"root":0,"path":"a","kind":{"file":1},"modified_ms":5})"),
      with_entry(R"({"root":0,"path":"a","kind":{"file":null,"directory":null},"modified_ms":5})"),
      with_entry(R"({"root":0,"path":"a","kind":"file","modified_ms":-5})"),
      with_entry(R"({"root":0,"path":"a","kind":"file","modified_ms":5.5})"),
      with_entry(R"({"root":0,"path":"a","kind":"file","modified_ms":1e3})"),
      with_entry(R"({"root":0,"root":0,"path":"a","kind":"file","modified_ms":5})"),
      with_entry(R"({"root":0,"path":"a","kind":"file","x":1,"x":2})"),
      with_entry(R"({"path":"a","kind":"file","modified_ms":5})"),
      with_entry(R"([0,"a","file"])"),
      with_entry(R"([0,"a","file",5,6])"),
      with_entry(R"({"root":0,"path":"a\u0000","kind":"file","modified_ms":5})"),
      with_entry(R"({"root":0,"path":"\ud800","kind":"file","modified_ms":5})"),
      with_entry("{\"root\":0,\"path\":\"a\x01\",\"kind\":\"file\",\"modified_ms\":5}"),
      with_entry("{\"root\":0,\"path\":\"\xff\",\"kind\":\"file\",\"modified_ms\":5}"),
      // Out of entry order: older before newer, then same time with roots reversed.
      with_entry(R"({"root":0,"path":"a","kind":"file","modified_ms":5},{"root":0,"path":"b","kind":"file","modified_ms":6})"),
      with_entry(R"({"root":1,"path":"a","kind":"file","modified_ms":5},{"root":0,"path":"a","kind":"file","modified_ms":5})"),
      with_entry(R"({"root":0,"path":"a","kind":"file","modified_ms":null},{"root":0,"path":"b","kind":"file","modified_ms":1})"),
      doc(entry) + " x",
      doc(entry) + "{}",
      "\xEF\xBB\xBF" + doc(entry),
      R"({"version":1,"scope":{"roots":[["docs","/data/docs","x"]],"excluded":[]},"snapshot":{"entries":[],"incomplete_roots":[]}})",
      R"({"version":1,"scope":{"roots":[],"excluded":[]},"snapshot":{"entries":[],"incomplete_roots":[]},"x":)" + deep + "}",
      "",
      "1",
  };
  for (const auto& f : refused) {
    test::write_all(file, f);
    EXPECT_FALSE(load_index_cache(file, sample_scope())) << f;
  }
}

TEST(IndexCache, ScopeMustMatchExactly) {
  test::TempDir tmp;
  const fs::path file = tmp / "c.json";
  ASSERT_TRUE(write_index_cache_file(file, sample_scope(), sample_snapshot()));
  Scope reordered = sample_scope();
  std::swap(reordered.roots[0], reordered.roots[1]);
  Scope renamed = sample_scope();
  renamed.roots[0].first = "Docs";
  Scope unexcluded = sample_scope();
  unexcluded.excluded.clear();
  for (const Scope& s : {reordered, renamed, unexcluded}) EXPECT_FALSE(load_index_cache(file, s));
  EXPECT_FALSE(load_index_cache(tmp / "missing.json", sample_scope()));
}

TEST(IndexCache, SizeLimitIsInclusive) {
  test::TempDir tmp;
  const fs::path file = tmp / "c.json";
  ASSERT_TRUE(write_index_cache_file(file, sample_scope(), sample_snapshot()));
  const auto size = fs::file_size(file);
  EXPECT_TRUE(load_index_cache(file, sample_scope(), size));
  EXPECT_FALSE(load_index_cache(file, sample_scope(), size - 1));

  // A document over the writer's limit leaves the old file and no temporary.
  const std::string before = test::read_all(file);
  Snapshot big = sample_snapshot();
  big.entries.push("more", 0, false, std::nullopt);
  auto r = write_index_cache_file(file, sample_scope(), big, size);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "search index exceeds the cache size limit");
  EXPECT_EQ(test::read_all(file), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(IndexCache, WriterRefusesFoldersThatAreNotUnicode) {
  if (fs::path::preferred_separator == '\\') GTEST_SKIP() << "Windows paths are always UTF-16";
  test::TempDir tmp;
  const fs::path file = tmp / "c.json";
  test::write_all(file, "old");
  Scope s = sample_scope();
  s.roots[0].second = fs::path("/data/caf\xff");
  auto r = write_index_cache_file(file, s, sample_snapshot());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(test::read_all(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qv::search
