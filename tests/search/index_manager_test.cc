/*
 * Runs searches, claims, workers and saves against an IndexInstance over real temporary folders
 * and a fake clock. A search answers from the published snapshot, if there is one, and can also
 * advance a running build by a slice; scanning in the page says that more is to come. settle
 * repeats a search until the build is done. A clock step of 100ms ends slices early, which keeps a
 * build running long enough to look at, and a step of 0ms lets it finish. Instances of one test
 * share a cache file, through which a new one gets the results of an earlier one.
 */
#include <gtest/gtest.h>

#include "core/search/index_cache.h"
#include "core/search/index_manager.h"
#include "support/scoped_env.h"
#include "support/search_tree.h"

using namespace qv::files;

namespace qv::search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own fixture with new folders. HOME points to an empty temporary folder, so
// the contents of the real home folder cannot influence a test.
class IndexManager : public ::testing::Test {
 protected:
  // Reads home_ while members are being initialized, which works because home_ is declared before
  // home_env_.
  IndexManager() : home_env_("HOME", home_.path().string()) {}

  // Each call makes a separate instance over the same cache file and clock, so a second one
  // behaves like a new start of the program.
  IndexInstancePtr instance() { return std::make_shared<IndexInstance>(data_ / "cache.json", clock_.fn()); }

  // Makes a single call, so at most one slice of a build runs. Hits are made from the files on
  // disk, so a file changed since the snapshot shows its new state.
  SearchResult<IndexPage> search(IndexInstance& inst, SearchRequest r, const RootMap* roots = nullptr) {
    return search_file_name_index(inst, roots ? *roots : roots_, {}, r, nullptr, test::disk_hit_builder());
  }

  // Calls until the index no longer scans.
  IndexPage settle(IndexInstance& inst, SearchRequest r = {}) {
    // The bound turns a build that never ends into a test failure instead of a hang. A failed
    // search is reported and gives an empty page.
    for (int i = 0; i < 1000; ++i) {
      auto p = search(inst, r);
      EXPECT_TRUE(p);
      if (!p || !p->scanning) return p ? *p : IndexPage{};
    }
    ADD_FAILURE() << "the index kept scanning";
    return {};
  }

  static SearchRequest named(std::string n, std::optional<std::uint64_t> limit = std::nullopt) {
    SearchRequest r;
    r.name = std::move(n);
    r.limit = limit;
    return r;
  }

  static std::vector<std::string> paths(const IndexPage& p) {
    std::vector<std::string> out;
    for (const auto& h : p.hits) out.push_back(h.path);
    return out;
  }

  // The order of these members matters: home_env_ is built from home_ and roots_ from root_.
  // Destruction runs in reverse, so the environment is restored before the folder goes away.
  test::TempDir home_;
  test::ScopedEnv home_env_;
  test::TempDir data_;
  test::TempDir root_;
  RootMap roots_{{"docs", root_.path()}};
  test::FakeClock clock_;
};

TEST_F(IndexManager, FirstCallScansThenAnswersComplete) {
  test::make_file(root_ / "report.pdf", "x", 2'000'000);
  test::make_file(root_ / "notes" / "Report-old.txt", "xy", 1'000'000);
  auto inst = instance();
  clock_.set_step(100ms);  // the first slice stops by time before the walk ends
  auto first = search(*inst, named("report"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->scanning);
  EXPECT_EQ(first->retry_after_ms, kRetryAfterMs);
  EXPECT_FALSE(first->complete);
  EXPECT_FALSE(first->next_cursor);
  ASSERT_EQ(first->scopes.size(), 1u);
  EXPECT_EQ(first->scopes[0].state, kStateIndexing);
  clock_.set_step(0ms);

  // Another spelling of the same name, so this also shows that case is ignored.
  IndexPage done = settle(*inst, named("REPORT"));
  EXPECT_TRUE(done.complete);
  EXPECT_FALSE(done.retry_after_ms);
  EXPECT_EQ(done.scopes[0].state, kStateReady);
  EXPECT_EQ(done.backend, kBackendBuiltIn);
  // Newest first. The folder notes is no hit, as its name does not contain the word.
  ASSERT_EQ(paths(done), (std::vector<std::string>{"report.pdf", "notes/Report-old.txt"}));
  EXPECT_EQ(done.hits[1].size, 2u);
  EXPECT_EQ(done.hits[0].modified_ms, 2'000'000u);
  // The finished build was saved.
  EXPECT_TRUE(load_index_cache(data_ / "cache.json", *inst->index.scope));
}

TEST_F(IndexManager, ScopeWithoutRootsPublishesAnEmptySnapshotAtOnce) {
  auto inst = instance();
  RootMap none;
  // Only the second answer is checked for being finished; the first may still report a scan.
  auto first = search(*inst, {}, &none);
  ASSERT_TRUE(first);
  auto second = search(*inst, {}, &none);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->scanning);
  EXPECT_TRUE(second->complete);
  EXPECT_TRUE(second->scopes.empty());
}

TEST_F(IndexManager, CursorsContinueTheSameQueryOnly) {
  for (int i = 0; i < 5; ++i) test::make_file(root_ / test::numbered("item", i, ".txt"), "x", 1'000'000 + i);
  auto inst = instance();
  settle(*inst);
  auto p1 = search(*inst, named("item", 2));
  ASSERT_TRUE(p1);
  // The times rise with the number, so item4.txt is the newest and comes first.
  EXPECT_EQ(paths(*p1), (std::vector<std::string>{"item4.txt", "item3.txt"}));
  ASSERT_TRUE(p1->next_cursor);
  EXPECT_EQ(p1->next_cursor->size(), 32u);
  // complete is about what the index covers, not about the page: more hits follow here and it is
  // still true.
  EXPECT_TRUE(p1->complete);

  SearchRequest next = named("item", 3);  // another limit is fine
  next.cursor = p1->next_cursor;
  auto p2 = search(*inst, next);
  ASSERT_TRUE(p2);
  EXPECT_EQ(paths(*p2), (std::vector<std::string>{"item2.txt", "item1.txt", "item0.txt"}));
  // The page is exactly full, with three hits for a limit of three, yet there is no cursor because
  // nothing follows.
  EXPECT_FALSE(p2->next_cursor);
  // Sent again, the same cursor gives the same page.
  EXPECT_EQ(paths(*search(*inst, next)), paths(*p2));

  // Each copy changes one part of the query. Three of them would still match all five files here,
  // so the cursor is refused because the query differs, not because the hits would.
  std::vector<SearchRequest> others(4, next);
  others[0].name = "item0";
  others[1].extensions = {"txt"};
  others[2].root = "docs";
  others[3].modified_since_ms = 0;
  for (const auto& o : others) {
    auto r = search(*inst, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SearchErrorKind::cursor_expired);
  }
  SearchRequest unknown = named("item");
  // Has the length of a real cursor but was never handed out.
  unknown.cursor = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(search(*inst, unknown).error(), SearchErrorKind::cursor_expired);
}

TEST_F(IndexManager, ContinuationsExpireAfter300SecondsAndKeepAtMost128) {
  for (int i = 0; i < 3; ++i) test::make_file(root_ / test::numbered("f", i), "x", 1'000'000 + i);
  auto inst = instance();
  settle(*inst);
  auto first = search(*inst, named("f", 1));
  ASSERT_TRUE(first && first->next_cursor);
  // Together with the first one this makes 129 continuations, one more than are kept, so the
  // oldest goes. Repeating the same query does not reuse an entry.
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(search(*inst, named("f", 1))->next_cursor);
  SearchRequest again = named("f", 1);
  again.cursor = first->next_cursor;
  EXPECT_EQ(search(*inst, again).error(), SearchErrorKind::cursor_expired);  // pushed out by the 129th

  auto fresh = search(*inst, named("f", 1));
  again.cursor = fresh->next_cursor;
  // At 299 seconds the cursor still works. Using it does not extend its life, since one more
  // second ends it.
  clock_.advance(299s);
  EXPECT_TRUE(search(*inst, again));
  clock_.advance(1s);
  EXPECT_EQ(search(*inst, again).error(), SearchErrorKind::cursor_expired);
}

TEST_F(IndexManager, APageThatFillsWhileScanningHasNoCursor) {
  for (int i = 0; i < 4; ++i) test::make_file(root_ / test::numbered("f", i), "x", 1'000'000 + i);
  auto inst = instance();
  settle(*inst);
  SearchRequest r = named("f", 2);
  r.refresh = true;  // a full build starts again: the old snapshot answers meanwhile
  clock_.set_step(100ms);
  auto p = search(*inst, r);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->scanning);
  EXPECT_EQ(p->hits.size(), 2u);
  // Four files match and the limit is two, so a finished index would give a cursor here.
  EXPECT_FALSE(p->next_cursor);
  EXPECT_EQ(p->scopes[0].state, kStateIndexing);
}

TEST_F(IndexManager, RefreshStartsAFullBuildUnlessOneRuns) {
  test::make_file(root_ / "a.txt");
  auto inst = instance();
  settle(*inst);
  auto quiet = search(*inst, {});
  EXPECT_FALSE(quiet->scanning);
  test::make_file(root_ / "sub" / "b.txt");  // below the root: the root's own time is set back below
  // Has to come after sub is created, because that changes the root's time.
  test::set_mtime(root_.path(), 5'000'000);
  test::set_mtime(root_ / "sub", 5'000'000);
  {
    std::lock_guard l(inst->state_lock);
    // With one stamp per root equal to the root's time on disk, nothing looks changed, so only the
    // refresh flag can start the build below. The lock is held because stamps belong to the
    // instance's shared state.
    inst->index.stamps = {5'000'000};  // as if the build had started after the change
  }
  SearchRequest refresh;
  refresh.refresh = true;
  clock_.set_step(100ms);
  auto p = search(*inst, refresh);
  EXPECT_TRUE(p->scanning);
  clock_.set_step(0ms);
  auto done = settle(*inst, named("b.txt"));
  EXPECT_EQ(paths(done), std::vector<std::string>{"sub/b.txt"});
}

TEST_F(IndexManager, ARootStampChangeStartsABuildAndDropsContinuations) {
  for (int i = 0; i < 3; ++i) test::make_file(root_ / test::numbered("f", i), "x", 1'000'000 + i);
  // Gives the root a known time after its files are made, so the change to 2'000'000 below is
  // certain to be noticed.
  test::set_mtime(root_.path(), 1'000'000);
  auto inst = instance();
  settle(*inst);
  auto p = search(*inst, named("f", 1));
  ASSERT_TRUE(p->next_cursor);
  test::make_file(root_ / "f9", "x", 2'000'000);
  test::set_mtime(root_.path(), 2'000'000);
  SearchRequest next = named("f", 1);
  next.cursor = p->next_cursor;
  // The same call that notices the new time drops the continuations, so the cursor fails at once
  // and not only after the rebuild.
  EXPECT_EQ(search(*inst, next).error(), SearchErrorKind::cursor_expired);
  auto done = settle(*inst, named("f9"));
  EXPECT_EQ(paths(done), std::vector<std::string>{"f9"});
}

TEST_F(IndexManager, HitsThatLeftTheTimeRangeAreDroppedAndMakeThePageIncomplete) {
  test::make_file(root_ / "a.txt", "x", 1'000'000);
  test::make_file(root_ / "b.txt", "x", 1'000'000);
  auto inst = instance();
  settle(*inst);
  // Changing a file's time does not change its folder's time, so no build starts. The snapshot
  // still has b.txt at 1'000'000, which passes the filter, and the drop happens when the hit is
  // made from disk.
  test::set_mtime(root_ / "b.txt", 9'000'000);  // changed since the snapshot
  SearchRequest r;
  r.modified_before_ms = 2'000'000;
  auto p = search(*inst, r);
  ASSERT_TRUE(p);
  EXPECT_EQ(paths(*p), std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(p->complete);
}

TEST_F(IndexManager, TheCacheFileAnswersANewInstanceWhileItScans) {
  test::make_file(root_ / "cached.txt");
  // The instance is gone after this line; only the cache file it saved remains for the second one.
  settle(*instance());
  auto second = instance();
  clock_.set_step(100ms);
  auto p = search(*second, named("cached"));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->scanning);
  EXPECT_EQ(paths(*p), std::vector<std::string>{"cached.txt"});
}

// A cache file of the earlier text form, or a damaged one, is not used: the
// instance walks the tree and replaces the file with one it can read.
TEST_F(IndexManager, AnUnreadableCacheFileIsRebuiltAndReplaced) {
  test::make_file(root_ / "walked.txt");
  // Names this test's root and lists a file that does not exist. If it were read, stale.txt would
  // match the search for txt and show up.
  const std::string old_form =
      R"({"version":1,"scope":{"roots":[["docs",")" + root_.path().generic_string() +
      R"("]],"excluded":[]},"snapshot":{"entries":[{"root":0,"path":"stale.txt","kind":"file","modified_ms":1}],)"
      R"("incomplete_roots":[]}})";
  for (const std::string& content : {old_form, std::string("QVINDEX\x1a\x02garbage")}) {
    // In the second round this overwrites the good file that the first round saved.
    test::write_all(data_ / "cache.json", content);
    auto inst = instance();
    clock_.set_step(100ms);
    auto first = search(*inst, named("txt"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->scanning);
    EXPECT_FALSE(inst->index.published);  // nothing from the refused file
    clock_.set_step(0ms);
    EXPECT_EQ(paths(settle(*inst, named("txt"))), std::vector<std::string>{"walked.txt"});
    auto saved = load_index_cache(data_ / "cache.json", *inst->index.scope);
    ASSERT_TRUE(saved);
    // Only walked.txt is stored, so the file was replaced and not added to.
    EXPECT_EQ(saved->entries.size(), 1u);
  }
}

TEST_F(IndexManager, ResetDropsTheBuildAndRefusesTheStaleSave) {
  test::make_file(root_ / "a.txt");
  auto inst = instance();
  settle(*inst);
  // Keeping this pointer also keeps the old snapshot alive, so a new one cannot get the same
  // address and the comparison at the end is meaningful.
  const SnapshotPtr old = inst->index.published;
  inst->reset_requested = true;
  save_index_cache(*inst, inst->index.scope, old, nullptr);  // refused: a reset is pending
  // Removes the file that settle saved. If one exists after the next call, that save must have
  // written it.
  fs::remove(data_ / "cache.json");
  save_index_cache(*inst, inst->index.scope, old, nullptr);
  EXPECT_FALSE(fs::exists(data_ / "cache.json"));
  auto p = search(*inst, {});
  ASSERT_TRUE(p);
  // The next search carries out the reset and clears the flag, so later saves are accepted again.
  EXPECT_FALSE(inst->reset_requested);
  settle(*inst);
  // Compares the pointers, not the contents: the tree is unchanged, so both snapshots can hold the
  // same entries.
  EXPECT_NE(inst->index.published, old);  // a new full build was published
}

TEST_F(IndexManager, ErrorsOfTheManagerCall) {
  auto inst = instance();
  std::atomic<bool> cancel{true};
  // Calls the function directly because the helper passes no cancel flag. A cancelled call is
  // reported as access_changed.
  auto c = search_file_name_index(*inst, roots_, {}, {}, &cancel, test::disk_hit_builder());
  EXPECT_EQ(c.error(), SearchErrorKind::access_changed);
  RootMap relative{{"rel", fs::path("relative/path")}};
  EXPECT_EQ(search(*inst, {}, &relative).error(), SearchErrorKind::invalid_request);
  // 0 and 101 both lie outside the accepted limits and are refused instead of being adjusted.
  EXPECT_EQ(search(*inst, named("x", 0)).error(), SearchErrorKind::invalid_request);
  EXPECT_EQ(search(*inst, named("x", 101)).error(), SearchErrorKind::invalid_request);
}

TEST_F(IndexManager, AWorkerFinishesAClaimedBuildAndOnlyOneHoldsIt) {
  // More files than the 2048 steps of a slice, so the first search leaves a build that can be
  // claimed.
  for (int i = 0; i < 3000; ++i) test::make_file(root_ / test::numbered("f", i));
  auto inst = instance();
  auto p = search(*inst, {});
  ASSERT_TRUE(p->scanning);
  auto token = claim_index_build(*inst, nullptr);
  ASSERT_TRUE(token);
  EXPECT_FALSE(claim_index_build(*inst, nullptr));  // already held
  // A claimed build is not advanced by searches.
  const std::size_t before = inst->index.build->entries.size();
  search(*inst, {});
  EXPECT_EQ(inst->index.build->entries.size(), before);

  auto gate = std::make_shared<IndexGate>();
  // Runs on this thread and returns when the build is done, so the results can be checked right
  // after it.
  run_index_worker(gate, inst, token, std::make_shared<std::atomic<bool>>(false));
  EXPECT_FALSE(inst->index.build);
  EXPECT_EQ(inst->index.published->entries.size(), 3000u);
  // A build finished by a worker is saved just like one finished by searches.
  EXPECT_TRUE(fs::exists(data_ / "cache.json"));
}

TEST_F(IndexManager, AStoppedGateOrAnotherTokenStopsTheWorker) {
  for (int i = 0; i < 3000; ++i) test::make_file(root_ / test::numbered("f", i));
  auto inst = instance();
  search(*inst, {});
  auto token = claim_index_build(*inst, nullptr);
  ASSERT_TRUE(token);
  auto gate = std::make_shared<IndexGate>();
  // Set before the worker starts, so it returns and leaves the build unfinished.
  gate->index_stopped = true;
  run_index_worker(gate, inst, token, std::make_shared<std::atomic<bool>>(false));
  EXPECT_TRUE(inst->index.build);
  // Opened again so that only the foreign token can stop the next run.
  gate->index_stopped = false;
  // This token is not the one the claim returned, so the worker must leave the build to its
  // holder.
  run_index_worker(gate, inst, std::make_shared<int>(1), std::make_shared<std::atomic<bool>>(false));
  EXPECT_TRUE(inst->index.build);
}

}  // namespace
}  // namespace qv::search
