// The folder questions of the File Access page over a temporary data
// home: subfolders of a root with links, bad paths and the 200-entry cap,
// the disks of the development profile, and typed network paths.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "service/operations/folders.h"
#include "service/operations/operations_fixture.h"

using namespace qv::access;

namespace qv::service::operations {
namespace {

namespace fs = std::filesystem;

// Relies on the base fixture's tree: the root "development" is home_/files and holds the file
// hello.txt and the folder shared. The listings are called directly on the access runtime, so no
// test here starts the service.
class FolderOperations : public test::OperationsHome {
 protected:
  AccessRuntime& access() { return *controller_->access; }
};

// Wine makes no folder links.
#ifndef _WIN32
TEST_F(FolderOperations, RootsAndSubfoldersAreListedWithoutLinks) {
  // Together with the fixture's folder this gives the root two real subfolders, a and shared, plus
  // a link to a that must not appear.
  fs::create_directories(home_ / "files" / "a" / "b" / "c");
  fs::create_directory_symlink(home_ / "files" / "a", home_ / "files" / "link");
  auto roots = list_authorized_roots(access());
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].scope, "development");
  EXPECT_TRUE(roots[0].has_children);

  // No relative path means the root itself is listed.
  auto top = list_authorized_subfolders(access(), "development", std::nullopt);
  ASSERT_TRUE(top) << top.error();
  std::vector<std::string> names;
  for (const auto& e : *top) names.push_back(e.name);
  // Compares the exact list, so it also checks the order and that the plain file hello.txt is left
  // out.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "shared"})) << "the link was listed";

  // Backslashes count as separators and a trailing one is ignored: "a\b\" becomes a/b, whose only
  // child is c. The entry's relative path is then a/b/c, and its scope puts the alias in front:
  // development/a/b/c.
  auto slashes = list_authorized_subfolders(access(), "development", std::string("a\\b\\"));
  ASSERT_TRUE(slashes) << slashes.error();
  ASSERT_EQ(slashes->size(), 1u);
  EXPECT_EQ((*slashes)[0].relative, "a/b/c");
  EXPECT_EQ((*slashes)[0].scope, "development/a/b/c");
  EXPECT_FALSE((*slashes)[0].has_children);

  struct Case {
    const char* alias;
    const char* relative;
    const char* error;
  };
  // The first two rows fail on the form of the path, an empty part and a parent step. The third is
  // well formed and exists but is a link, hence the other message. In the last row the alias is at
  // fault, not the path.
  const Case cases[] = {
      {"development", "a//b", "The subfolder path is invalid"},
      {"development", "../x", "The subfolder path is invalid"},
      {"development", "link", "Could not access this subfolder"},
      {"nowhere", "", "The corresponding authorized folder was not found"},
  };
  for (const auto& c : cases) {
    auto r = list_authorized_subfolders(access(), c.alias, std::string(c.relative));
    ASSERT_FALSE(r) << c.relative;
    EXPECT_EQ(r.error(), c.error) << c.relative;
  }
}
#endif  // _WIN32

TEST_F(FolderOperations, AtMostTwoHundredSubfoldersSortedIgnoringCase) {
  // Makes d1000, D1001, d1002 and so on up to D1249: 50 more than the cap, with the case of the
  // letter alternating. The numbers all have four digits, so their text order is also their
  // numeric order.
  for (int i = 0; i < 250; ++i) {
    std::string name(1, i % 2 ? 'D' : 'd');
    name += std::to_string(1000 + i);
    fs::create_directories(home_ / "files" / "many" / name);
  }
  auto r = list_authorized_subfolders(access(), "development", std::string("many"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), kFolderListLimit);
  // Without the first letter the names must rise strictly. A sort that respects case would put all
  // the D names first, and the step from D1249 to d1000 would fail here.
  for (std::size_t i = 1; i < r->size(); ++i)
    EXPECT_LT((*r)[i - 1].name.substr(1), (*r)[i].name.substr(1)) << "not sorted ignoring case";
}

TEST_F(FolderOperations, DisksOfTheDevelopmentProfileAndTypedNetworkPaths) {
  // The development profile answers with a fixed name, so the result doesn't depend on the machine
  // running the test.
  EXPECT_EQ(list_local_disks(access()), (std::vector<std::string>{"test-disk"}));
  struct Case {
    const char* typed;
    const char* error;
  };
  // Blanks and quotes around the input are stripped before it is judged. The first row is then
  // empty, the second is not a network path, and the third is a well-formed share that the
  // development profile refuses, so no row needs a real server.
  const Case cases[] = {
      {"  \" \"  ", "Enter a network share path (for example \\\\server\\share\\folder)"},
      {"/tmp", "Enter a valid UNC network path (such as \\\\server\\share\\folder) or a mapped network drive path"},
      {" \"\\\\server\\share\\folder\" ",
       "Development mode may only share test folders inside the separate development data directory"},
  };
  for (const auto& c : cases) {
    auto r = resolve_network_folder(access(), c.typed, {});
    ASSERT_FALSE(r) << c.typed;
    EXPECT_EQ(r.error(), c.error) << c.typed;
  }
}

}  // namespace
}  // namespace qv::service::operations
