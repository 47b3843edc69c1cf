// A link named like a temporary file is never followed by the sweep.
#include "core/files/write_temps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/scoped_env.h"

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(WriteTempsPosix, LinksNamedLikeTempsAreLeftAndTheirTargetsKept) {
  test::TempDir dir;
  fs::create_directory(dir / "sub");
  test::write_all(dir / "outside.txt", "keep me");
  const std::string name = ".velk-" + std::string(32, 'e') + ".tmp";
  fs::create_symlink(dir / "outside.txt", dir / "sub" / name);
  EXPECT_EQ(remove_stale_write_temps(dir / "sub"), 0u);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "sub" / name)));
  EXPECT_EQ(test::read_all(dir / "outside.txt"), "keep me");
}

}  // namespace
}  // namespace qv
