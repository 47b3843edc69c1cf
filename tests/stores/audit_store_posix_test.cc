#include <gtest/gtest.h>

#include "core/stores/log_page.h"
#include "core/stores/log_store.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A link planted at the log path is never followed: not when the history
// is read at open, not when a line is appended, not when a page is read.
TEST(LogStoreLinks, NeverReadsOrWritesThroughALink) {
  test::TempDir dir;
  test::write_all(dir / "target.txt", "precious\n");
  fs::create_symlink(dir / "target.txt", dir / "audit.log");
  auto store = open_log_store(dir / "audit.log", "audit");
  {
    std::lock_guard lock(store->mutex);
    EXPECT_TRUE(store->state.recent.empty());
    EXPECT_EQ(store->state.last_error, "Failed to read the log history");
  }
  append_log_line(*store, "line");
  EXPECT_EQ(test::read_all(dir / "target.txt"), "precious\n");
  {
    std::lock_guard lock(store->mutex);
    ASSERT_EQ(store->state.recent.size(), 1u);
    EXPECT_FALSE(store->state.recent.back().persisted);
    EXPECT_TRUE(store->state.last_error->starts_with("Audit log write failed: ")) << *store->state.last_error;
  }
  LogPage page = read_log_page(*store, false);
  EXPECT_EQ(page.error, "Some local entries could not be read.");
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].text, "line");
}

// A link planted where the file was, after lines were written, is not
// followed by the next line either.
TEST(LogStoreLinks, ALinkPlantedAfterAWriteIsNotFollowed) {
  test::TempDir dir;
  test::write_all(dir / "target.txt", "precious\n");
  auto store = open_log_store(dir / "audit.log", "audit");
  append_log_line(*store, "first");
  fs::remove(dir / "audit.log");
  fs::create_symlink(dir / "target.txt", dir / "audit.log");
  append_log_line(*store, "second");
  EXPECT_EQ(test::read_all(dir / "target.txt"), "precious\n");
  std::lock_guard lock(store->mutex);
  EXPECT_FALSE(store->state.recent.back().persisted);
}

}  // namespace
}  // namespace qv
