#include <gtest/gtest.h>

#include "core/files/canonical.h"
#include "core/files/runs_later.h"
#include "support/scoped_env.h"

namespace qv::files {
namespace {

// A home folder reached through a link: targets come canonical from the
// guard, so the table holds the linked and the canonical form.
TEST(RunsLaterTable, HostTableHoldsTheCanonicalFormsToo) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  RunsLaterInputs in;
  in.home = path_text(dir / "link");
  const RunsLaterTable t = host_runs_later_table(in);
  const auto real = canonical_path(dir / "real");
  ASSERT_TRUE(real);
  EXPECT_TRUE(t.match(dir / "link" / ".gitconfig"));
  EXPECT_TRUE(t.match(*real / ".gitconfig"));
  EXPECT_FALSE(t.match(*real / "notes.txt"));
}

}  // namespace
}  // namespace qv::files
