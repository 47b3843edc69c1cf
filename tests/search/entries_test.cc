#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/search/entries.h"

namespace qv::search {
namespace {

using Flat = std::tuple<std::string, std::uint32_t, bool, std::optional<std::uint64_t>>;

Flat flat(const EntryView& e) { return {e.path(), e.root, e.directory, e.modified_ms}; }

// A walk adds its folders without looking them up; a later lookup of the
// same root and text still finds them instead of adding a second number.
TEST(EntryList, FoldersAddedUnlookedUpAreFoundByLaterLookups) {
  EntryList list;
  const std::uint32_t docs = list.add_new_folder(0, "docs");
  const std::uint32_t other_root = list.add_new_folder(1, "docs");
  EXPECT_EQ(list.add_folder(0, "docs"), docs);
  EXPECT_EQ(list.add_folder(1, "docs"), other_root);
  const std::uint32_t below = list.add_folder(0, "docs/x");
  const std::uint32_t more = list.add_new_folder(0, "more");
  EXPECT_EQ(list.add_folder(0, "more"), more);
  EXPECT_EQ(list.add_folder(0, "docs/x"), below);
  EXPECT_EQ(list.folder_count(), 4u);
  EXPECT_EQ(list.folder_text(more), "more");
  EXPECT_EQ(list.folder_root(other_root), 1u);
}

// A finished list stands in the order a stable sort by compare_entries
// gives, whatever the times: many equal ones (the paths decide), none, 0
// (which comes before none), times that differ only in their high bytes or
// only in their low ones, and paths where "/" meets bytes on either side
// of it.
TEST(EntryList, FinishPutsEntriesInEntryOrderLikeAStableSort) {
  const std::vector<std::optional<std::uint64_t>> times = {
      std::nullopt, 0, 1, 255, 256, 1'700'000'000'000, 1'700'000'000'001, std::uint64_t{1} << 40,
      (std::uint64_t{1} << 40) + 1, (std::uint64_t{1} << 56) | 7, ~std::uint64_t{0} - 1};
  const std::vector<std::string> names = {"a", "a.b", "a-b", "ab", "A", "b", "a b", "\xc3\xa4"};
  std::mt19937 random(7);
  for (const std::size_t size : {std::size_t{5}, std::size_t{20}, std::size_t{21}, std::size_t{3000}}) {
    EntryList list;
    std::vector<Flat> pushed;
    for (std::size_t i = 0; i < size; ++i) {
      // Folders a few levels deep of the same few names, so that equal
      // times meet equal prefixes.
      std::string path = names[random() % names.size()];
      for (unsigned depth = random() % 3; depth > 0; --depth) path += "/" + names[random() % names.size()];
      const EntryView e{path, static_cast<std::uint32_t>(random() % 3), random() % 2 == 0, times[random() % times.size()]};
      list.push(e);
      pushed.push_back(flat(e));
    }
    std::vector<EntryView> views;
    for (const Flat& f : pushed) views.push_back(EntryView{std::get<0>(f), std::get<1>(f), std::get<2>(f), std::get<3>(f)});
    std::stable_sort(views.begin(), views.end(), [](const EntryView& a, const EntryView& b) { return compare_entries(a, b) < 0; });
    list.finish();
    ASSERT_EQ(list.size(), size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(flat(list[i]), flat(views[i])) << "entry " << i << " of " << size;
    EXPECT_TRUE(list.sorted());
  }
}

}  // namespace
}  // namespace qv::search
