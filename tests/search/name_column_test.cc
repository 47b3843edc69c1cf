#include <gtest/gtest.h>

#include "core/search/entries.h"
#include "core/search/index_query.h"
#include "core/search/name_column.h"

namespace qv::search {
namespace {

// Every entry the column yields from `from` on, following next_name_match.
std::vector<std::size_t> column_matches(const EntryList& l, std::string_view needle, std::size_t from = 0) {
  std::vector<std::size_t> out;
  for (auto i = l.next_name_match(needle, from); i; i = l.next_name_match(needle, *i + 1)) out.push_back(*i);
  return out;
}

// The entries the query test accepts, visited one by one.
std::vector<std::size_t> query_matches(const EntryList& list, std::string_view needle, std::size_t from = 0) {
  IndexQuery q;
  q.name = std::string(needle);
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < list.size(); ++i)
    if (entry_matches_query(q, list[i])) out.push_back(i);
  return out;
}

TEST(NameColumn, YieldsExactlyTheEntriesTheQueryAccepts) {
  // Names longer and shorter than one 16-byte step, matches at the start,
  // the end and across a step, folders whose own name does not match but
  // whose path does, and names that need Unicode folding.
  EntryList list;
  const char* paths[] = {
      "Report.PDF",       "a/b/c/annual-report-2025-final.xlsx", "report/inside.txt",      "x",
      "deep/xx/REPORTREPORT", "ÄRGER.txt",                        "photos/Über-Report.jpg", "abcdefghijklmnopqrstuvwxyz",
      "q/rep",            "port_99.md",                          "zzzzzzzzzzzzzzzzzzzzzzzreport"};
  std::uint64_t t = 100;
  for (const char* p : paths) list.push(EntryView{p, 0, false, t--});
  list.finish();
  ASSERT_TRUE(list.searchable_by_name());
  const EntryList& c = list;
  for (std::string_view needle : {"report", "r", "rep", "ort", "txt", "ärger", "über-r", "xyz", "abcdefghijklmnopq",
                                  "reportreport", "t_9", "t", "inside", "nomatch", "z", "zreport", "x"}) {
    EXPECT_EQ(column_matches(c, needle), query_matches(list, needle)) << needle;
    EXPECT_EQ(column_matches(c, needle, 5), query_matches(list, needle, 5)) << needle;
  }
  // A needle never spans two names, also one holding the separator byte.
  EXPECT_EQ(column_matches(c, std::string_view("pdf\0a", 5)), std::vector<std::size_t>{});
  EXPECT_EQ(column_matches(c, "pdfannual"), std::vector<std::size_t>{});
  EXPECT_FALSE(c.next_name_match("report", list.size()));
  // The names read back unchanged, also those the column holds lower-cased.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].path(), paths[i]);
}

TEST(NameColumn, OnlyAFinishedListIsSearchedByName) {
  EntryList list;
  list.push(EntryView{"a", 0, false, std::nullopt});
  EXPECT_FALSE(list.searchable_by_name());
  EXPECT_FALSE(NameColumn{}.covers(1));
  EntryList none;
  none.finish();
  EXPECT_TRUE(none.searchable_by_name());
  EXPECT_FALSE(none.next_name_match("a", 0));
}

}  // namespace
}  // namespace qv::search
