// The handle layer on Windows (run under Wine): NtCreateFile relative to a
// folder handle, the verified root handle and folder chains.
#include "core/files/handle.h"

#include <gtest/gtest.h>

#include "core/files/components.h"
#include "core/files/guard.h"
#include "support/guard_root.h"

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

// The fixture gives each test a real tree below root_: dir holding an empty sub and file.txt, so
// opens can be tried on both a folder and a file.
class WinHandleTest : public test::GuardRootTest {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "dir" / "sub");
    test::write_all(root_ / "dir" / "file.txt", "inside");
  }
};

TEST_F(WinHandleTest, RootHandleMatchesTheCanonicalRoot) {
  // The flag is overwritten by hand so both values are walked. The target is dir, yet a count of 0
  // must stop at the root, hence the comparison with root_ and not root_/dir.
  for (bool reparse_free : {true, false}) {
    ResolvedTarget t = checked("dir");
    t.reparse_free = reparse_free;
    auto h = walk_path_components(t, 0);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_TRUE(paths_equal_exact(*platform::handle_final_path(*h), root_));
  }
}

TEST_F(WinHandleTest, RelativeOpensAndTheirFailures) {
  auto root = walk_path_components(checked(""), 0);
  ASSERT_TRUE(root) << root.error().message();
  // Only the name and the options vary. With open_existing a missing name has to fail instead of
  // being created.
  auto open = [&](const char* name, CreateOptions o) {
    return open_relative(*root, fs::path(name), platform::kAccessGenericRead,
                         Disposition::open_existing, o, platform::kShareRead);
  };
  // Either separator must work in a relative name.
  EXPECT_TRUE(open(R"(dir\file.txt)", CreateOptions::non_directory_file));
  EXPECT_TRUE(open("dir/file.txt", CreateOptions::non_directory_file));
  EXPECT_EQ(open(R"(dir\none)", CreateOptions::non_directory_file).error().kind,
            HandleErrorKind::not_found);
  EXPECT_EQ(open("dir", CreateOptions::non_directory_file).error().kind,
            HandleErrorKind::is_a_directory);
  EXPECT_EQ(open(R"(dir\file.txt)", CreateOptions::directory_file).error().kind,
            HandleErrorKind::not_a_directory);
  // One unit over the limit: the name must be refused as escapes_root, not reported as a missing
  // file.
  std::string longest(platform::kMaxRelativeNameUnits + 1, 'a');
  EXPECT_EQ(open(longest.c_str(), CreateOptions::non_directory_file).error().kind,
            HandleErrorKind::escapes_root);
}

TEST_F(WinHandleTest, EndpointOpensAndFolderChain) {
  auto read = open_file_for_read(checked("dir/file.txt"));
  ASSERT_TRUE(read) << read.error().message();
  // An empty relative path is the root itself, so reading it fails as a folder while listing it
  // succeeds.
  EXPECT_EQ(open_file_for_read(checked("")).error().kind, HandleErrorKind::is_a_directory);
  EXPECT_TRUE(open_folder_for_list(checked("")));
  EXPECT_TRUE(open_folder_for_list(checked("dir")));

  // dir exists, new and deeper do not: the call creates them and returns one handle per level,
  // root, dir, new and deeper, which makes 4. The repeat below must accept the folders now
  // present.
  auto chain = open_below_root(checked(""), fs::path("dir") / "new" / "deeper");
  ASSERT_TRUE(chain) << chain.error().message();
  EXPECT_EQ(chain->size(), 4u);
  EXPECT_TRUE(fs::is_directory(root_ / "dir" / "new" / "deeper"));
  auto again = open_below_root(checked(""), fs::path("dir") / "new" / "deeper");
  ASSERT_TRUE(again) << again.error().message();

  auto temp = create_write_temp(chain->back(), ".tmp");
  ASSERT_TRUE(temp) << temp.error().message();
  // The name is taken by the first temp, so creation must fail rather than reuse it; opening it as
  // a write target works while temp is still held.
  EXPECT_EQ(create_write_temp(chain->back(), ".tmp").error().kind, HandleErrorKind::already_exists);
  EXPECT_TRUE(open_write_target(chain->back(), ".tmp"));
}

TEST_F(WinHandleTest, RootThatIsAFile) {
  // Filled in by hand, without the guard, so the refusal has to come from the walk itself.
  ResolvedTarget t;
  t.canonical_root = t.root_path = root_ / "dir" / "file.txt";
  t.reparse_free = false;
  EXPECT_EQ(walk_path_components(t, 0).error().kind, HandleErrorKind::not_a_directory);
}

// Windows codes 32 (sharing violation) and 33 (lock violation) count as changed; 5 (access denied)
// stays a plain io error.
TEST(WinHandleErrors, SharingViolationsAreChanges) {
  EXPECT_EQ(classify_open_error(platform::SysError{32, "open"}).kind, HandleErrorKind::changed);
  EXPECT_EQ(classify_open_error(platform::SysError{33, "open"}).kind, HandleErrorKind::changed);
  EXPECT_EQ(classify_open_error(platform::SysError{2, "open"}).kind, HandleErrorKind::not_found);
  EXPECT_EQ(classify_open_error(platform::SysError{5, "open"}).kind, HandleErrorKind::io);
}

}  // namespace
}  // namespace qv
