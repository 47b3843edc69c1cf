/*
 * Checks a folder listing against real files in a temporary directory, then the table that turns
 * handle errors into HTTP statuses and texts. Listing tests fill the folder first and then go
 * through one helper, which opens it, lists it with a cap and a filter, and parses the JSON text
 * that comes back. That helper also compares the raw text with the library's own dump, so tests
 * that look only at values still check the exact bytes. The error test needs no folder and calls
 * the mapping directly.
 */
#include "core/api/list_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/api/file_errors.h"
#include "core/files/handle.h"
#include "platform/error_kind.h"
#include "support/scoped_env.h"

using namespace qv::files;

namespace qv::api {
namespace {

using platform::HandleError;
using platform::HandleErrorKind;

// GoogleTest builds a new fixture for each test, so every listing starts from an empty folder of
// its own.
class ListFolderTest : public ::testing::Test {
 protected:
  // Lists the fixture's folder and returns the parsed answer. A null keep is replaced by a filter
  // that accepts every record, so tests pass one only when filtering matters.
  nlohmann::json list(std::size_t cap = 5000, std::function<bool(const platform::DirRecord&)> keep = nullptr) {
    ResolvedTarget t;
    // Root and target are the same path, so the folder opened is the root itself.
    t.canonical_root = t.root_path = t.canonical_target = dir.path();
    t.reparse_free = true;
    auto h = open_folder_for_list(t);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    auto r = list_opened_folder(*h, cap, keep ? keep : [](const platform::DirRecord&) { return true; });
    EXPECT_TRUE(r);
    // EXPECT_TRUE records a failure but does not stop the function, so this return keeps the
    // failed result from being dereferenced below.
    if (!r) return nlohmann::json{};
    // The text is written directly: it must be byte for byte the library's
    // dump of the value it stands for.
    auto value = nlohmann::json::parse(*r);
    // nlohmann::json keeps object keys sorted, so this passes only if the listing writes its
    // members in alphabetical order and without extra spaces.
    EXPECT_EQ(*r, value.dump());
    return value;
  }
  std::vector<std::string> names(const nlohmann::json& j) {
    std::vector<std::string> out;
    for (const auto& e : j["entries"]) out.push_back(e["name"]);
    return out;
  }
  test::TempDir dir;
};

// Both members are present even when there is nothing to list.
TEST_F(ListFolderTest, EmptyFolder) { EXPECT_EQ(list().dump(), R"({"entries":[],"truncated":false})"); }

TEST_F(ListFolderTest, FoldersFirstThenLowerCasedNames) {
  test::write_all(dir / "B", "bb");
  test::write_all(dir / "a", "");
  test::write_all(dir / "C", "");
  std::filesystem::create_directory(dir / "z");
  auto j = list();
  // Plain byte order would give B, C, a. Comparing lower-cased names puts a first, while the
  // answer still shows B and C as they are on disk.
  EXPECT_EQ(names(j), (std::vector<std::string>{"z", "a", "B", "C"}));
  EXPECT_EQ(j["entries"][0]["type"], "dir");
  EXPECT_EQ(j["entries"][2]["type"], "file");
  EXPECT_EQ(j["entries"][2]["size"], 2);
  EXPECT_GT(j["entries"][2]["mtime"].get<double>(), 1.6e9);
  // The prefix {"mtime": is nine characters long, hence the substr length.
  EXPECT_EQ(j["entries"][2].dump().substr(0, 9), R"({"mtime":)") << "members in their fixed order";
}

TEST_F(ListFolderTest, CapKeepsTheFirstUnderTheOrder) {
  for (const char* n : {"f0", "f1", "f2", "f3", "f4", "f5", "f6"}) test::write_all(dir / n, "");
  std::filesystem::create_directory(dir / "zdir");
  auto j = list(5);
  // Eight entries meet a cap of five. The folder is created last yet must survive the cut, so the
  // cap has to follow the sorted order and not the order of creation.
  EXPECT_TRUE(j["truncated"]);
  EXPECT_EQ(names(j), (std::vector<std::string>{"zdir", "f0", "f1", "f2", "f3"}));
  // A cap equal to the number of entries drops nothing, so it must not count as truncation.
  auto exact = list(8);
  EXPECT_FALSE(exact["truncated"]);
  EXPECT_EQ(exact["entries"].size(), 8u);
  // The filter runs before the cap.
  auto kept = list(5, [](const platform::DirRecord& r) { return r.name != "f0" && r.name != "f1" && r.name != "f2"; });
  // The filter removes three of eight entries and leaves exactly five. Counting before filtering
  // would wrongly report truncation here.
  EXPECT_FALSE(kept["truncated"]);
}

#ifndef _WIN32
// Names that need escapes or are not UTF-8 (shown with U+FFFD) come out as
// the library writes them (the helper compares the text with its dump).
TEST_F(ListFolderTest, NamesNeedingEscapesAreWrittenAsTheLibraryWrites) {
  // Each pair holds the name on disk and the name expected in the answer. They differ only for the
  // last one, where the invalid byte becomes the three bytes of U+FFFD.
  const std::vector<std::pair<std::string, std::string>> names_shown = {
      {"q\"uote", "q\"uote"},         {"back\\slash", "back\\slash"}, {"ctl\x01\x1f\x7f", "ctl\x01\x1f\x7f"},
      {"tab\tnl\n", "tab\tnl\n"},     {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& [name, shown] : names_shown) test::write_all(dir / name, std::string(name.size(), 'x'));
  std::filesystem::create_directory(dir / "d\"ir");
  auto j = list();
  ASSERT_EQ(j["entries"].size(), names_shown.size() + 1);
  EXPECT_EQ(j["entries"][0]["name"], "d\"ir");
  std::vector<std::string> expected;
  for (const auto& [name, shown] : names_shown) expected.push_back(shown);
  std::vector<std::string> got = names(j);
  // The folder sorts first and was checked above, so removing it leaves just the files.
  got.erase(got.begin());
  // Sorting both sides keeps this test about spelling, not about where unusual names fall in the
  // listing.
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

// The filter receives a record for the link itself, flagged as a reparse point, and can therefore
// refuse links by that flag.
TEST_F(ListFolderTest, LinksAreMarkedForTheFilter) {
  test::write_all(dir / "real", "x");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  std::vector<std::pair<std::string, bool>> seen;
  list(5000, [&](const platform::DirRecord& r) {
    seen.emplace_back(r.name, r.reparse_point);
    return true;
  });
  // The order in which the filter sees records is not part of the check.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"link", true}, {"real", false}}));
}
#endif

TEST(FileErrorAnswer, MappingTable) {
  // Access denied has a different system code on each platform, so the error is built from the
  // native one.
  const platform::SysError denied = platform::error_from_code(
#ifdef _WIN32
      5,
#else
      13,
#endif
      "open");
  const std::string denied_text = system_error_display(denied);
  EXPECT_EQ(denied_text.find("open"), std::string::npos) << "the call's name is not part of the text";
  // kind, the error's code and text (for Io), the endpoint's text, the answer.
  struct Case {
    HandleErrorKind kind;
    int code;
    const char* sys_text;
    const char* text;
    unsigned status;
    std::string error;
  };
  // Paired rows show that the same kind answers differently with and without an endpoint text:
  // not_found gives 404 with the text, but 409 without it. The escapes_root and changed rows pass
  // a text that must be ignored.
  const Case cases[] = {
      {HandleErrorKind::not_found, 0, "", "not a file", 404, "not a file"},
      {HandleErrorKind::not_found, 0, "", nullptr, 409, "path changed; retry"},
      {HandleErrorKind::not_a_directory, 0, "", "not a directory", 404, "not a directory"},
      {HandleErrorKind::not_a_directory, 0, "", nullptr, 400, "not a directory"},
      {HandleErrorKind::is_a_directory, 0, "", "not a file", 404, "not a file"},
      {HandleErrorKind::is_a_directory, 0, "", nullptr, 400, "target is a directory"},
      {HandleErrorKind::escapes_root, 0, "", "not a file", 400, "path escapes root"},
      {HandleErrorKind::changed, 0, "", "not a file", 409, "path changed; retry"},
      {HandleErrorKind::already_exists, 0, "", nullptr, 409, "path changed; retry"},
      {HandleErrorKind::io, 0, "invalid directory information", "not a directory", 500, "invalid directory information"},
  };
  for (const auto& c : cases) {
    HandleError e{c.kind, platform::SysError{c.code, c.sys_text}};
    // A string_view must not be built from a null pointer, so a null text is passed as nullopt.
    auto a = file_error_answer(e, c.text ? std::optional<std::string_view>(c.text) : std::nullopt);
    EXPECT_EQ(a.status, c.status) << c.error;
    EXPECT_EQ(a.error, c.error);
  }
  // The kind is io as in the last table row, but the access-denied code turns 500 into 403 and
  // puts a fixed prefix before the system's text.
  auto d = file_error_answer(HandleError{HandleErrorKind::io, denied}, "not a file");
  EXPECT_EQ(d.status, 403u);
  EXPECT_TRUE(d.error.starts_with("operating system denied access: ")) << d.error;
  EXPECT_TRUE(d.error.ends_with(denied_text)) << d.error;
}

}  // namespace
}  // namespace qv::api
