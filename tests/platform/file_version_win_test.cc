// A file's version on Windows: whether its reads end at its size, which
// lets the read endpoint stop at the size and have the kernel send a long
// raw answer (TransmitFile). Only the read's first query asks (a volume
// query); the checks after it compare size and time.
#include "platform/handle_io.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace qv::platform {
namespace {

TEST(FileVersionWin, ReadsEndAtTheSizeOfAFileOnALocalDiskOnlyWhenAsked) {
  test::TempDir dir;
  test::write_all(dir / "f.txt", "twelve bytes");
  auto file = open_by_path(dir / "f.txt", kAccessGenericRead, kShareRead | kShareWrite);
  ASSERT_TRUE(file);
  EXPECT_EQ(query_file_version(*file)->size, 12u);
  auto folder = open_by_path(dir.path(), kAccessReadAttributes, kShareRead | kShareWrite);
  ASSERT_TRUE(folder);
  struct Case {
    const char* name;
    const FileHandle* handle;
    VersionQuery query;
    bool ends_at_size;
  } cases[] = {
      {"file, read end asked", &*file, VersionQuery::with_read_end, true},
      {"file, size and time", &*file, VersionQuery::size_and_time, false},
      {"folder, read end asked", &*folder, VersionQuery::with_read_end, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto version = query_file_version(*c.handle, c.query);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->ends_at_size, c.ends_at_size);
  }
}

}  // namespace
}  // namespace qv::platform
