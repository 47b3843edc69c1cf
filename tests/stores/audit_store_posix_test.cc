#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "core/stores/log_page.h"
#include "core/stores/log_store.h"
#include "stores/grouped_appends.h"
#include "support/scoped_env.h"

using namespace qv::stores;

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

// A write that stops inside a group (here at the file size limit) fails the
// line it stopped in and leaves the lines after it to try on their own, as
// separate appends would: the lines before it count as written, and the
// next good line starts on a fresh line after the partial one.
TEST(LogStoreGroups, AWriteThatStopsInsideAGroupFailsFromThatLineOn) {
  test::TempDir dir;
  const fs::path log = dir / "audit.log";
  auto store = open_log_store(log, "audit");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 12;  // "aaaa\nbbbb\ncc"
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  test::append_grouped(*store, "aaaa", {"bbbb", "cccc", "dddd"});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, old_handler);
  {
    std::lock_guard lock(store->mutex);
    EXPECT_TRUE(store->state.last_error && store->state.last_error->starts_with("Audit log write failed: "));
  }
  append_log_line(*store, "eeee");

  EXPECT_EQ(test::read_all(log), "aaaa\nbbbb\ncc\neeee\n");
  std::lock_guard lock(store->mutex);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& r : store->state.recent) got.emplace_back(r.text, r.persisted);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"aaaa", true}, {"bbbb", true}, {"cccc", false}, {"dddd", false}, {"eeee", true}}));
  EXPECT_FALSE(store->state.last_error);
}

}  // namespace
}  // namespace qv
