// Replacing a file through handles: the portable behaviour (also run under
// Wine, where the rename goes through NtSetInformationFile).
#include "core/files/replace_file.h"

#include <gtest/gtest.h>

#include "core/base/encoding.h"
#include "support/scoped_env.h"

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

// Each test starts with a new root folder holding one known file, registered under the name r that
// checked() passes on.
class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_ / "root";
    fs::create_directories(root_ / "dir");
    test::write_all(root_ / "dir" / "file.txt", "old content");
    roots_["r"] = root_;
  }

  // Takes a relative path through check_target_path. A refusal is recorded as a failure and an
  // empty target returned, so the test goes on; ASSERT_TRUE can't be used in a function that
  // returns a value.
  ResolvedTarget checked(std::string_view rel) {
    auto t = check_target_path(roots_, root_, {}, "r", rel);
    EXPECT_TRUE(t) << rel << ": " << (t ? std::string() : path_refusal_string(t.error()));
    return t.value_or(ResolvedTarget{});
  }

  // Names in the folder other than the ones the test made.
  std::vector<std::string> temp_files(const fs::path& dir) {
    // Folders below this one aren't searched, so a test has to ask for each folder it cares about.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(".velk-")) out.push_back(e.path().filename().string());
    return out;
  }

  test::TempDir tmp_;
  fs::path root_;
  RootMap roots_;
};

TEST_F(ReplaceFileTest, ReplacesAndCreatesWithoutLeavingTemporaryFiles) {
  ASSERT_TRUE(write_bytes_replacing(checked("dir/file.txt"), "new"));
  EXPECT_EQ(test::read_all(root_ / "dir" / "file.txt"), "new");

  // Missing folders on the way are made; an empty content is a file too.
  ASSERT_TRUE(write_bytes_replacing(checked("a/b/c.bin"), ""));
  EXPECT_TRUE(fs::is_regular_file(root_ / "a" / "b" / "c.bin"));
  EXPECT_EQ(fs::file_size(root_ / "a" / "b" / "c.bin"), 0u);
  ASSERT_TRUE(write_bytes_replacing(checked("x/y/z.txt"), "nested"));
  EXPECT_EQ(test::read_all(root_ / "x" / "y" / "z.txt"), "nested");

  // 3,145,745 bytes, an odd number and so no multiple of an even block size: a copy loop must get
  // a short last piece right.
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  ASSERT_TRUE(write_bytes_replacing(checked("dir/file.txt"), big));
  EXPECT_EQ(test::read_all(root_ / "dir" / "file.txt"), big);
  EXPECT_TRUE(temp_files(root_ / "dir").empty());
  EXPECT_TRUE(temp_files(root_ / "a" / "b").empty());
}

TEST_F(ReplaceFileTest, RefusedTargetsChangeNothing) {
  test::write_all(root_ / "plain", "x");
  struct Case {
    std::string rel;
    HandleErrorKind kind;
  };
  // These paths pass check_target_path, and the write itself refuses them: the empty path names
  // the root, dir is a folder, and plain is a regular file where a folder is needed.
  for (const Case& c : {Case{"", HandleErrorKind::is_a_directory},
                        Case{"dir", HandleErrorKind::is_a_directory},
                        Case{"plain/inside.txt", HandleErrorKind::not_a_directory}}) {
    auto r = write_bytes_replacing(checked(c.rel), "data");
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().kind, c.kind) << c.rel;
  }
  EXPECT_TRUE(fs::is_directory(root_ / "dir"));
  EXPECT_EQ(test::read_all(root_ / "plain"), "x");
  EXPECT_TRUE(temp_files(root_).empty());
  EXPECT_TRUE(temp_files(root_ / "dir").empty());
}

TEST_F(ReplaceFileTest, TemporaryNamesAreFreshTokens) {
  const std::string a = write_temp_name(), b = write_temp_name();
  EXPECT_NE(a, b);
  // .velk- has 6 characters and .tmp has 4, which leaves 43 for the token, 53 in all.
  ASSERT_EQ(a.size(), 6 + 43 + 4);
  EXPECT_TRUE(a.starts_with(".velk-") && a.ends_with(".tmp"));
}

TEST_F(ReplaceFileTest, HashesThroughTheHandleUpToTheLimit) {
  const std::string content(20000, 'q');
  test::write_all(root_ / "dir" / "h.bin", content);
  for (std::uint64_t limit : {std::uint64_t{20001}, std::uint64_t{20000}, std::uint64_t{8193}}) {
    // A new handle for each limit, so no read position carries over from the round before.
    auto h = open_file_for_read(checked("dir/h.bin"));
    ASSERT_TRUE(h);
    auto sum = hash_file_contents(*h, limit);
    ASSERT_TRUE(sum);
    // Limits of 20001 and 20000 both give the full 20000 bytes; with 8193 the digest must cover
    // just the first 8193.
    const std::uint64_t expect = std::min<std::uint64_t>(limit, content.size());
    EXPECT_EQ(sum->bytes, expect);
    EXPECT_EQ(sum->digest, platform::sha256(std::string_view(content).substr(0, expect)));
  }
}

}  // namespace
}  // namespace qv
