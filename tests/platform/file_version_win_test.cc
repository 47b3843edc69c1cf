// A file's version on Windows: whether its reads end at its size, which
// lets the read endpoint stop at the size and have the kernel send a long
// raw answer (TransmitFile).
#include "platform/handle_io.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace qv::platform {
namespace {

TEST(FileVersionWin, ReadsEndAtTheSizeOfAFileOnALocalDiskOnly) {
  test::TempDir dir;
  test::write_all(dir / "f.txt", "twelve bytes");
  auto file = open_by_path(dir / "f.txt", kAccessGenericRead, kShareRead | kShareWrite);
  ASSERT_TRUE(file);
  auto version = query_file_version(*file);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->size, 12u);
  EXPECT_TRUE(version->ends_at_size);

  auto folder = open_by_path(dir.path(), kAccessReadAttributes, kShareRead | kShareWrite);
  ASSERT_TRUE(folder);
  auto folder_version = query_file_version(*folder);
  ASSERT_TRUE(folder_version);
  EXPECT_FALSE(folder_version->ends_at_size);
}

}  // namespace
}  // namespace qv::platform
