#include <gtest/gtest.h>

#include "core/search/entries.h"
#include "core/search/index_query.h"
#include "core/search/name_column.h"

namespace qv::search {
namespace {

// Every entry the column yields from `from` on, following next_match.
std::vector<std::size_t> column_matches(const NameColumn& c, std::string_view needle, std::size_t from = 0) {
  std::vector<std::size_t> out;
  for (auto i = c.next_match(needle, from); i; i = c.next_match(needle, *i + 1)) out.push_back(*i);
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
  for (const char* p : paths) list.push(p, 0, false, t--);
  const NameColumn c = NameColumn::build(list);
  ASSERT_TRUE(c.covers(list.size()));
  for (std::string_view needle : {"report", "r", "rep", "ort", "txt", "ärger", "über-r", "xyz", "abcdefghijklmnopq",
                                  "reportreport", "t_9", "t", "inside", "nomatch", "z", "zreport", "x"}) {
    EXPECT_EQ(column_matches(c, needle), query_matches(list, needle)) << needle;
    EXPECT_EQ(column_matches(c, needle, 5), query_matches(list, needle, 5)) << needle;
  }
  // A needle never spans two names, also one holding the separator byte.
  EXPECT_EQ(column_matches(c, std::string_view("pdf\0a", 5)), std::vector<std::size_t>{});
  EXPECT_EQ(column_matches(c, "pdfannual"), std::vector<std::size_t>{});
  EXPECT_FALSE(c.next_match("report", list.size()));
}

TEST(NameColumn, AnUnbuiltColumnCoversNothing) {
  EntryList list;
  list.push("a", 0, false, std::nullopt);
  EXPECT_FALSE(NameColumn{}.covers(1));
  EXPECT_TRUE(NameColumn::build(EntryList{}).covers(0));
  EXPECT_FALSE(NameColumn::build(EntryList{}).next_match("a", 0));
}

}  // namespace
}  // namespace qv::search
