#include "core/stores/atomic_write.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/env.h"
#include "platform/fs.h"
#include "support/scoped_env.h"

using namespace qv::stores;

namespace qv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFileAtomic, CreatesFolderChainAndReplacesTarget) {
  test::TempDir tmp;
  fs::path target = tmp / "a" / "b" / "c.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(test::read_all(target), "first");
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(test::read_all(target), "");
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(tmp / "a" / "b"), std::vector<std::string>{"c.json"});
}

TEST(WriteFileAtomic, TemporaryNameForm) {
  std::uint8_t bytes[16] = {0x0a, 0xff, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(atomic_temp_name(bytes), ".velk-0aff000102030405060708090a0b0c0d.tmp");
}

TEST(WriteFileAtomic, FailedRenameLeavesNoTemporaryFile) {
  test::TempDir tmp;
  fs::create_directories(tmp / "target" / "inner");
  auto r = write_file_atomic(tmp / "target", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().what.find("rename"), std::string::npos) << r.error().message();
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"target"});
}

TEST(WriteFileAtomic, BareNameGoesThroughWorkingFolder) {
  test::TempDir tmp;
  auto old = fs::current_path();
  fs::current_path(tmp.path());
  auto r = write_file_atomic("bare.txt", "content");
  fs::current_path(old);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(test::read_all(tmp / "bare.txt"), "content");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"bare.txt"});
}

TEST(WriteFileAtomic, RootHasNoParent) {
  auto r = write_file_atomic(fs::path("/"), "x");
  ASSERT_FALSE(r);
}

TEST(WriteFileAtomic, ReadersSeeOldOrNewContentWhole) {
  if (platform::running_under_wine())
    GTEST_SKIP() << "Wine refuses to replace a file that another handle holds open, even one "
                    "opened with FILE_SHARE_DELETE, which Windows allows";
  test::TempDir tmp;
  fs::path target = tmp / "state.json";
  const std::string a(200000, 'a');
  const std::string b(300000, 'b');
  ASSERT_TRUE(write_file_atomic(target, a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    // The stores read with full sharing, so a reader never blocks the rename.
    while (!stop) {
      auto got = platform::read_file(target, 1 << 20);
      if (got && *got != a && *got != b) ++torn;
    }
  });
  bool all_written = true;
  for (int i = 0; i < 100 && all_written; ++i) all_written = write_file_atomic(target, i % 2 ? a : b).has_value();
  stop = true;
  reader.join();
  EXPECT_TRUE(all_written);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace qv
