/*
 * Follows a search request from JSON to the answer. Parsing checks key names and types;
 * build_index_query then applies the value rules against the roots of a scope and normalizes what
 * it keeps. The resulting query is fingerprinted or held against single entries, and a page is
 * written out as JSON text. A limit of 0 shows the split: the parser lets it through and the query
 * rules refuse it.
 */
#include <gtest/gtest.h>

#include "core/search/index_query.h"
#include "core/search/request.h"

namespace qv::search {
namespace {

using nlohmann::json;

// A query holds a root as its position in this list: docs is 0 and work is 1.
Scope two_roots() {
  Scope s;
  s.roots = {{"docs", "/d"}, {"work", "/w"}};
  return s;
}

TEST(SearchRequestJson, AcceptsTheDocumentedShapes) {
  auto r = parse_search_request(json::parse("{}"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->root);
  EXPECT_EQ(r->name, "");
  EXPECT_FALSE(r->refresh);

  // Null stands for "not given" in modified_before_ms and cursor. The next test shows that name,
  // extensions and refresh refuse it.
  r = parse_search_request(json::parse(
      R"({"root":"docs","name":"a","name":"b","extensions":["pdf"],"modified_since_ms":5,)"
      R"("modified_before_ms":null,"limit":0,"cursor":null,"refresh":true})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->root, "docs");
  EXPECT_EQ(r->name, "b");  // a key given twice keeps its last value
  EXPECT_EQ(r->extensions, std::vector<std::string>{"pdf"});
  EXPECT_EQ(r->modified_since_ms, 5u);
  EXPECT_EQ(r->limit, 0u);  // refused later, by the query rules
  EXPECT_TRUE(r->refresh);
}

TEST(SearchRequestJson, RefusesWrongTypesAndUnknownKeys) {
  // Numbers have to be unsigned integers as written: 1e2 equals 100 but is read as floating point,
  // and 18446744073709551616 is one above the largest 64-bit value.
  const char* bad[] = {R"([])",          R"("x")",          R"({"name":null})",
                       R"({"refresh":null})", R"({"extensions":null})", R"({"extensions":[1]})",
                       R"({"limit":-1})", R"({"limit":2.5})", R"({"modified_since_ms":-5})",
                       R"({"names":"x"})", R"({"root":5})", R"({"limit":1e2})",
                       R"({"limit":18446744073709551616})"};
  for (const char* b : bad) {
    // Each text is valid JSON, so json::parse succeeds and the refusal comes from the request
    // parser.
    auto r = parse_search_request(json::parse(b));
    ASSERT_FALSE(r) << b;
    EXPECT_EQ(r.error(), SearchErrorKind::invalid_request);
  }
}

TEST(SearchResponseJson, MemberOrderAndOptionalKeys) {
  IndexPage p;
  p.hits.push_back({"docs", "a/b.txt", false, 12, 1700000000000});
  p.hits.push_back({"docs", "a", true, 0, std::nullopt});
  p.complete = true;
  p.scopes = {{"docs", "ready"}};
  // The text itself is compared, so the member order counts. A missing time or cursor is written
  // as null, while retry_after_ms is left out until it is set.
  EXPECT_EQ(serialize_search_response(p),
            R"({"hits":[{"root":"docs","path":"a/b.txt","kind":"file","size":12,"modified_ms":1700000000000},)"
            R"({"root":"docs","path":"a","kind":"directory","size":0,"modified_ms":null}],)"
            R"("complete":true,"scanning":false,"next_cursor":null,"backend":"built_in",)"
            R"("scopes":[{"root":"docs","state":"ready"}]})");
  p.hits.clear();
  p.scanning = true;
  p.retry_after_ms = 3000;
  p.next_cursor = "abc";
  EXPECT_EQ(serialize_search_response(p),
            R"({"hits":[],"complete":true,"scanning":true,"next_cursor":"abc","backend":"built_in",)"
            R"("scopes":[{"root":"docs","state":"ready"}],"retry_after_ms":3000})");
}

TEST(BuildIndexQuery, RefusesEachBrokenRule) {
  auto req = [](auto change) {
    SearchRequest r;
    change(r);
    return r;
  };
  // Each request breaks one rule and keeps the defaults elsewhere. The sizes are one past their
  // limits, and equal time bounds make an empty window. The 33 extensions are all "x", so they are
  // counted before duplicates are dropped. Root labels are case-sensitive, and "..." has nothing
  // left once its leading dots are gone.
  std::vector<SearchRequest> bad = {
      req([](SearchRequest& r) { r.modified_since_ms = 5, r.modified_before_ms = 5; }),
      req([](SearchRequest& r) { r.name = std::string(513, 'a'); }),
      req([](SearchRequest& r) { r.extensions.assign(33, "x"); }),
      req([](SearchRequest& r) { r.limit = 0; }),
      req([](SearchRequest& r) { r.limit = 101; }),
      req([](SearchRequest& r) { r.cursor = std::string(65, 'c'); }),
      req([](SearchRequest& r) { r.cursor = "c", r.refresh = true; }),
      req([](SearchRequest& r) { r.root = "Docs"; }),
      req([](SearchRequest& r) { r.extensions = {"..."}; }),
      req([](SearchRequest& r) { r.extensions = {"tar.gz"}; }),
      req([](SearchRequest& r) { r.extensions = {"a/b"}; }),
      req([](SearchRequest& r) { r.extensions = {"a:b"}; }),
      req([](SearchRequest& r) { r.extensions = {"a\\b"}; }),
      req([](SearchRequest& r) { r.extensions = {std::string(33, 'e')}; }),
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    auto q = build_index_query(bad[i], two_roots());
    ASSERT_FALSE(q) << i;
    EXPECT_EQ(q.error(), SearchErrorKind::invalid_request);
  }
}

TEST(BuildIndexQuery, Normalizes) {
  SearchRequest r;
  r.root = "work";
  r.name = "  Report\t";
  // Leading dots are dropped and letters lowered: ".PDF" and "pdf" become one entry, "..Txt"
  // becomes "txt", and the list comes out sorted. 32 bytes is the longest extension accepted.
  r.extensions = {".PDF", "pdf", "..Txt", std::string(32, 'e')};
  r.limit = 100;
  // The narrowest window that passes: the end has to be greater than the start.
  r.modified_since_ms = 1, r.modified_before_ms = 2;
  auto q = build_index_query(r, two_roots());
  ASSERT_TRUE(q);
  EXPECT_EQ(q->root, 1u);
  EXPECT_EQ(q->name, "report");
  EXPECT_EQ(q->extensions, (std::vector<std::string>{std::string(32, 'e'), "pdf", "txt"}));
  EXPECT_EQ(q->limit, 100u);
  EXPECT_EQ(build_index_query(SearchRequest{}, two_roots())->limit, 30u);
}

TEST(IndexQueryFingerprint, IgnoresOnlyTheLimit) {
  SearchRequest r;
  r.name = "x";
  const auto base = index_query_fingerprint(*build_index_query(r, two_roots()));
  SearchRequest other = r;
  // Queries that differ in page size alone share a fingerprint.
  other.limit = 7;
  EXPECT_EQ(index_query_fingerprint(*build_index_query(other, two_roots())), base);
  std::vector<SearchRequest> differ(5, r);
  differ[0].name = "y";
  // The extension has the same text as the name in the base query, so the fingerprint has to tell
  // the fields apart.
  differ[1].extensions = {"x"};
  differ[2].root = "docs";
  // A lower bound of 0 is not the same as no bound, although it lets every timed entry through.
  differ[3].modified_since_ms = 0;
  differ[4].modified_before_ms = 9;
  for (const auto& d : differ) EXPECT_NE(index_query_fingerprint(*build_index_query(d, two_roots())), base);
}

TEST(EntryMatchesQuery, Table) {
  struct Case {
    const char* path;
    bool dir;
    std::optional<std::uint64_t> time;
    SearchRequest req;
    bool match;
  };
  auto named = [](std::string n) {
    SearchRequest r;
    r.name = std::move(n);
    return r;
  };
  auto ext = [](std::vector<std::string> e) {
    SearchRequest r;
    r.extensions = std::move(e);
    return r;
  };
  SearchRequest since;
  // The lower bound is inclusive and the upper one exclusive: time 100 passes since and fails
  // before, 99 the other way round. An entry without a time fails both.
  since.modified_since_ms = 100;
  SearchRequest before;
  before.modified_before_ms = 100;
  SearchRequest rooted;
  rooted.root = "work";
  // Case folding goes letter by letter, so "ß" does not match "SS". The extension is what follows
  // the last dot, and a name that starts with its only dot has none. The last case asks for root
  // 1, while the entries are built with 0.
  const Case cases[] = {
      {"a/Report.PDF", false, 1, named("report"), true},
      {"report/x.txt", false, 1, named("report"), false},  // only the file name counts
      {"a/b", false, 1, named("longer than b"), false},
      {"a/Straße.txt", false, 1, named("STRASSE"), false},
      {"a/ÄRGER.txt", false, 1, named("ärger"), true},
      {"a/x.Pdf", false, 1, ext({"pdf"}), true},
      {"a/x.pdf", true, 1, ext({"pdf"}), false},  // folders never pass an extension filter
      {"a/.pdf", false, 1, ext({"pdf"}), false},
      {"a/x.tar.gz", false, 1, ext({"gz"}), true},
      {"a/x.", false, 1, ext({"pdf"}), false},
      {"a", false, 100, since, true},
      {"a", false, 99, since, false},
      {"a", false, std::nullopt, since, false},
      {"a", false, 99, before, true},
      {"a", false, 100, before, false},
      {"a", false, std::nullopt, before, false},
      {"a", false, 1, rooted, false},
  };
  for (const auto& c : cases) {
    auto q = build_index_query(c.req, two_roots());
    ASSERT_TRUE(q) << c.path;
    EntryView e{c.path, 0, c.dir, c.time};
    EXPECT_EQ(entry_matches_query(*q, e), c.match) << c.path << " " << c.req.name;
  }
}

}  // namespace
}  // namespace qv::search
