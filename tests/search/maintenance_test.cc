// Index state, the rebuild and clear commands, the index files, scopes,
// identities, page merging and the search task's access decisions.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/access/access_runtime.h"
#include "core/stores/log_store.h"
#include "core/search/maintenance.h"
#include "core/search/page.h"
#include "core/search/preparation.h"
#include "core/search/scopes.h"
#include "core/search/search_task.h"
#include "core/search/service.h"
#include "support/scoped_env.h"
#include "support/search_tree.h"
#include "support/signal_wait.h"

using namespace qv::access;

using namespace qv::stores;

using namespace qv::files;

namespace qv::search {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary home with one root, "files", open to read and search, and a
// search service installed on a runtime built over that home. The tests read results from three
// places that have to agree: the state in the runtime, the marker file and the index files under
// the data folder.
class SearchMaintenance : public ::testing::Test {
 protected:
  SearchMaintenance() {
    fs::create_directories(files_);
    RunProfile profile{ProfileKind::development, home_.path()};
    runtime_ = open_access_runtime_with(profile, ProtectedLists{}).runtime;
    {
      // The policy is written in an inner block, so the guard st is gone before the service is
      // installed on the same runtime.
      auto st = runtime_->state.write();
      AccessPolicy policy;
      policy.mode = FolderScope::folders;
      policy.roots["files"] = files_;
      policy.read = AccessMode::folders;
      policy.search = AccessMode::folders;
      st->policy = policy;
      // The policy is set by hand here and not loaded from a store, so the flag is cleared along
      // with it.
      st->store_unreadable = false;
    }
    SearchServiceConfig config;
    config.data_dir = runtime_->data_dir;
    service_ = install_search_service(*runtime_, config);
  }

  // The change watches close before the tree goes (Wine's server spins on
  // a watched folder deleted under it).
  ~SearchMaintenance() override {
    {
      // The lock covers just this block and is released before the scoped instances are dropped.
      // Assigning an empty index destroys the old one with whatever it holds.
      std::lock_guard lock(service_->default_instance->state_lock);
      service_->default_instance->index = FileNameIndex{};
    }
    service_->drop_scoped_instances();
  }

  fs::path data() const { return runtime_->data_dir; }
  // Copies the value out, so the read guard ends with the call and a test can change the state
  // right afterwards.
  IndexClearState state() const { return *runtime_->index_clear_state.read(); }

  // Order matters: files_ is built from home_, and members are destroyed in reverse, so the
  // service and runtime references go before the folder they work in.
  test::TempDir home_;
  fs::path files_ = home_ / "files";
  std::shared_ptr<AccessRuntime> runtime_;
  std::shared_ptr<SearchService> service_;
};

// Four of the nine files are decoys: a name that is not sixteen hex digits, a .tmp leftover, an
// .ini beside a database, and a database in a folder with an unknown name. Upper-case hex digits
// are accepted.
TEST_F(SearchMaintenance, ListsOnlyTheIndexFilesInOrder) {
  test::make_file(data() / "file-name-index.json");
  test::make_file(data() / "search-indexes" / "00000000000000AB.json");
  test::make_file(data() / "search-indexes" / "0123456789abcdef.json");
  test::make_file(data() / "search-indexes" / "notes.json");
  test::make_file(data() / "search-indexes" / "0123456789abcdef.json.tmp");
  test::make_file(data() / "everything" / "ntfs-v1" / "Everything.db");
  test::make_file(data() / "everything" / "scope-0123456789abcdef" / "Everything.db");
  test::make_file(data() / "everything" / "scope-0123456789abcdef" / "Everything.ini");
  test::make_file(data() / "everything" / "other" / "Everything.db");
  auto files = list_index_files(data());
  ASSERT_TRUE(files) << files.error();
  // The unscoped index file comes first, then the scoped ones by name, then the Everything
  // databases.
  EXPECT_EQ(*files, (std::vector<fs::path>{data() / "file-name-index.json",
                                           data() / "search-indexes" / "00000000000000AB.json",
                                           data() / "search-indexes" / "0123456789abcdef.json",
                                           data() / "everything" / "ntfs-v1" / "Everything.db",
                                           data() / "everything" / "scope-0123456789abcdef" / "Everything.db"}));
  // Five listed files of one byte make 5; the decoys add nothing to the sum.
  EXPECT_EQ(index_files_bytes(data()), 5u);
  EXPECT_EQ(serialize_index_state_value(IndexClearState::directory_search, 5),
            nlohmann::json::parse(R"({"state":"directory_search","bytes":5})"));
  // An unknown size keeps its key and is written as null.
  EXPECT_EQ(serialize_index_state_value(IndexClearState::cleared, std::nullopt),
            nlohmann::json::parse(R"({"state":"cleared","bytes":null})"));
}

TEST_F(SearchMaintenance, AFolderWhereAnIndexFileBelongsFailsTheClear) {
  // A folder takes the place of an index file under a valid index name, so the listing reports an
  // error where it could have skipped the entry.
  fs::create_directories(data() / "search-indexes" / "0123456789abcdef.json");
  EXPECT_EQ(list_index_files(data()).error(), "The index cache path is not a file");
  auto r = clear_search_index_task(*runtime_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Clearing the local index failed; try again: The index cache path is not a file");
  // The listing's own message is kept behind the general one, and the state and the marker both
  // record that the clear did not finish.
  EXPECT_EQ(state(), IndexClearState::clear_failed);
  // A failed clear leaves "clearing" in the marker, where a finished one leaves "cleared".
  EXPECT_EQ(test::read_all(data() / kIndexMarkerFile), "clearing");
  // From clear_failed a rebuild is refused, so index files that were not deleted cannot come back
  // into use; the clear has to succeed first.
  EXPECT_EQ(rebuild_search_index_task(*runtime_).error(), "Retry clearing the local index first");
}

TEST_F(SearchMaintenance, ClearDeletesIndexFilesStopsSearchesAndSurvivesInTheMarker) {
  test::make_file(files_ / "a.txt");
  test::make_file(data() / "search-indexes" / "0123456789abcdef.json");
  test::make_file(data() / "search-indexes" / "keep.txt");
  test::make_file(data() / "everything" / "scope-0123456789abcdef" / "Everything.db");
  test::make_file(data() / "everything" / "scope-0123456789abcdef" / "Everything.ini");
  // Both flags are fetched before the clear, so the checks below look at the objects that running
  // work would hold, even if the clear puts new ones in their place.
  auto old_generation = runtime_->state.read()->generation;
  auto old_flag = service_->gate->index_cancel_flag;

  ASSERT_TRUE(clear_search_index_task(*runtime_));
  EXPECT_EQ(state(), IndexClearState::cleared);
  EXPECT_EQ(test::read_all(data() / kIndexMarkerFile), "cleared");
  EXPECT_FALSE(fs::exists(data() / "search-indexes" / "0123456789abcdef.json"));
  EXPECT_FALSE(fs::exists(data() / "everything" / "scope-0123456789abcdef" / "Everything.db"));
  // The clear deletes what the listing recognises and nothing around it, so a foreign file and the
  // .ini beside a deleted database stay.
  EXPECT_TRUE(fs::exists(data() / "search-indexes" / "keep.txt"));
  EXPECT_TRUE(fs::exists(data() / "everything" / "scope-0123456789abcdef" / "Everything.ini"));
  EXPECT_TRUE(old_generation->load());  // running searches end as access changed
  EXPECT_TRUE(old_flag->load());        // the preparation stops
  // The files on disk are not the whole index: the instance in memory is told to reset as well.
  EXPECT_TRUE(service_->default_instance->reset_requested);

  SearchRequest any;
  // The caller is empty, without a token. The same request succeeds after the rebuild below, so it
  // is the cleared state that refuses it here.
  EXPECT_EQ(run_search_task(any, {}, runtime_).error(), SearchErrorKind::index_cleared);
  recompute_access_roots(runtime_);  // a cleared index is not prepared again
  EXPECT_EQ(state(), IndexClearState::cleared);

  // A rebuild removes the marker and goes back to waiting; from then on searches are answered
  // again.
  ASSERT_TRUE(rebuild_search_index_task(*runtime_));
  EXPECT_EQ(state(), IndexClearState::waiting);
  EXPECT_FALSE(fs::exists(data() / kIndexMarkerFile));
  EXPECT_TRUE(run_search_task(any, {}, runtime_));
}

TEST_F(SearchMaintenance, TheWindowCommandsLogTheirOutcome) {
  auto log = open_log_store(home_ / "server.log", "runtime");
  boost::asio::io_context io;
  // Runs one window command to its end and returns its result. The loop drives the io_context in
  // slices of 10 ms and looks at the future in between, so it goes on when the context briefly has
  // nothing to do.
  auto run = [&](auto command) {
    auto f = boost::asio::co_spawn(io, command(runtime_, log), boost::asio::use_future);
    // An io_context that ran out of work stays stopped, and run_for would return at once. Without
    // the restart the second command would never be driven.
    io.restart();
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) io.run_for(std::chrono::milliseconds(10));
    return f.get();
  };
  // A command returns no text when it succeeded and the error text when it did not.
  EXPECT_EQ(run(&clear_search_index), std::nullopt);
  EXPECT_EQ(state(), IndexClearState::cleared);
  // Sets the state by hand to reach the refusal without a clear that really fails.
  runtime_->index_clear_state.replace(IndexClearState::clear_failed);
  EXPECT_EQ(run(&rebuild_search_index), "Retry clearing the local index first");
  runtime_->index_clear_state.replace(IndexClearState::cleared);
  EXPECT_EQ(run(&rebuild_search_index), std::nullopt);
  // The rebuild started the preparation, which readies the index.
  test::wait_on_signal(service_->gate->work_ended, [&] { return state() == IndexClearState::directory_search; });
  EXPECT_EQ(state(), IndexClearState::directory_search);
  // The worker is stopped before the log is read and the fixture is taken down.
  service_->shut_down_index_worker();
  const std::string lines = test::read_all(home_ / "server.log");
  // The log is searched as plain text, so the key order and the missing spaces are part of what is
  // checked.
  EXPECT_NE(lines.find(R"("category":"index","level":"info","message":"Search index cleared")"), std::string::npos);
  EXPECT_NE(lines.find(R"("category":"index","level":"info","message":"Search index rebuild started")"), std::string::npos);
  // A refused command is logged as a warning, with the same text the caller got at the end of the
  // message.
  EXPECT_NE(lines.find(R"("level":"warning","message":"Failed to rebuild the search index: Retry clearing the local index first")"),
            std::string::npos);
}

TEST_F(SearchMaintenance, RebuildWithTheMarkerAlreadyGoneResumes) {
  // The state alone says cleared here, with no marker on disk, so deleting the marker must not
  // count as a failure when there is none.
  runtime_->index_clear_state.replace(IndexClearState::cleared);
  ASSERT_FALSE(fs::exists(data() / kIndexMarkerFile));
  EXPECT_TRUE(rebuild_search_index_task(*runtime_));
  EXPECT_EQ(state(), IndexClearState::waiting);
  // From ready the rebuild also reports success but leaves the state as it is, so a repeated
  // command does not throw away a usable index.
  runtime_->index_clear_state.replace(IndexClearState::ready);
  EXPECT_TRUE(rebuild_search_index_task(*runtime_));  // nothing to do
  EXPECT_EQ(state(), IndexClearState::ready);
}

TEST_F(SearchMaintenance, RecordedStatesFollowThePage) {
  struct Case {
    bool scanning, complete;
    const char* backend;
    IndexClearState state;
  };
  // Scanning is looked at first, then completeness, and the backend matters just for a complete
  // page. Of the complete ones, the two NTFS-based backends give ready and the others
  // directory_search.
  const Case cases[] = {
      {true, false, kBackendBuiltIn, IndexClearState::indexing},
      {false, false, kBackendBuiltIn, IndexClearState::unavailable},
      {false, true, kBackendEverythingNtfs, IndexClearState::ready},
      {false, true, kBackendEverythingMixed, IndexClearState::ready},
      {false, true, kBackendEverything, IndexClearState::directory_search},
      {false, true, kBackendBuiltIn, IndexClearState::directory_search},
  };
  for (const auto& c : cases) {
    IndexPage p;
    p.scanning = c.scanning;
    p.complete = c.complete;
    p.backend = c.backend;
    // One runtime serves the whole table, so a record has to replace whatever state the case
    // before it left.
    record_index_state(*runtime_, p);
    EXPECT_EQ(state(), c.state) << c.backend;
  }
}

TEST_F(SearchMaintenance, PreparationRunsTheProbeUntilTheIndexIsReady) {
  test::make_file(files_ / "a.txt");
  // The state is read right after this call with no wait, so the preparation has to be through
  // when it returns.
  recompute_access_roots(runtime_);
  EXPECT_EQ(state(), IndexClearState::directory_search);
  EXPECT_TRUE(service_->default_instance->index.published);
  // Shut down: no preparation does anything any more.
  runtime_->index_clear_state.replace(IndexClearState::waiting);
  // With the state put back to waiting, a preparation that still ran would move it to
  // directory_search again, as it did above.
  service_->shut_down_index_worker();
  recompute_access_roots(runtime_);
  EXPECT_EQ(state(), IndexClearState::waiting);
}

TEST_F(SearchMaintenance, ScopesIdentitiesAndExclusions) {
  RootMap a{{"docs", files_}, {"work", home_ / "w"}};
  // The same roots given in reverse order have one identity, while a label that differs in case
  // alone, or another scope token, leads to a different one.
  EXPECT_EQ(index_identity_hash(a, "docs"), index_identity_hash(RootMap(a.rbegin(), a.rend()), "docs"));
  RootMap renamed{{"Docs", files_}, {"work", home_ / "w"}};
  EXPECT_NE(index_identity_hash(a, "docs"), index_identity_hash(renamed, "docs"));
  EXPECT_NE(index_identity_hash(a, "docs"), index_identity_hash(a, kLabelScopedToken));

  // Without a scope label the shared default instance is used; a label gets an instance with its
  // own cache file.
  EXPECT_EQ(index_instance_identity(*service_, a, std::nullopt), service_->default_instance);
  auto first = index_instance_identity(*service_, a, std::string("l0"));
  EXPECT_EQ(first->cache_path().parent_path(), data() / "search-indexes");
  // 21 characters are sixteen hex digits plus ".json", the form that the listing of index files
  // accepts. A name of another form would be left behind by a clear.
  EXPECT_EQ(first->cache_path().filename().string().size(), 21u);
  EXPECT_EQ(index_instance_identity(*service_, a, std::string("l0")), first);  // reused, now the newest
  // Six more labels after l0: the first five fill the six places and the sixth drops the one
  // unused for longest, which is l0. Asking for l0 then creates a new instance.
  for (int i = 1; i <= 6; ++i) index_instance_identity(*service_, a, test::numbered("l", i));
  EXPECT_NE(index_instance_identity(*service_, a, std::string("l0")), first);  // the seventh pushed it out

  SearchServiceConfig c;
  c.data_dir = data();
  c.fixed_exclusions = {home_ / "fixed"};
  c.protected_folders = {home_ / "secret", files_ / "private"};
  SearchService s(c);
  RootMap inside{{"s", home_ / "secret" / "root"}};
  fs::create_directories(home_ / "secret" / "root");
  // Excluding home/secret would hide the root itself, so it is left out. The fixed folder comes
  // first, and files/private stays although it is outside this root.
  auto ex = collect_excluded_folders(s, inside);
  // The protected folder that holds the root stays searchable.
  EXPECT_EQ(ex, (std::vector<fs::path>{home_ / "fixed", files_ / "private"}));
  std::vector<fs::path> list{files_};
  // A trailing "." names the same folder, so the list does not grow.
  push_unique_root(list, files_ / "." );
  EXPECT_EQ(list.size(), 1u);
}

TEST(SearchPages, MergeKeepsTheNewestAndReportsTheCut) {
  IndexPage a, b;
  // The times interleave: a holds the even ones from 100 to 138, b the odd ones from 101 to 139.
  // Simply appending one page to the other would give the wrong order.
  for (int i = 0; i < 20; ++i) a.hits.push_back({"a", test::numbered("p", i), false, 0, 100u + 2 * i});
  for (int i = 0; i < 20; ++i) b.hits.push_back({"b", test::numbered("p", i), false, 0, 101u + 2 * i});
  b.hits.push_back({"b", "untimed", false, 0, std::nullopt});
  a.complete = b.complete = true;
  a.scopes = {{"z", "ready"}};
  b.scopes = {{"b", "queued"}};
  a.retry_after_ms = 3000;
  b.scanning = true;
  // Of 41 hits 30 are kept, newest first: 139 down to 139 - 29 = 110. The hit without a time ranks
  // behind the timed ones and is cut.
  auto m = merge_search_pages(a, b, 30);
  ASSERT_EQ(m.hits.size(), 30u);
  EXPECT_EQ(m.hits[0].modified_ms, 139u);
  EXPECT_EQ(m.hits[29].modified_ms, 110u);
  // Both inputs were complete, but the cut dropped 11 hits, so the merged page must not claim to
  // hold everything.
  EXPECT_FALSE(m.complete);
  // One scanning input is enough, scopes are ordered by root, and the retry delay survives from
  // the page that has one.
  EXPECT_TRUE(m.scanning);
  EXPECT_EQ(m.scopes[0].root, "b");
  EXPECT_EQ(m.retry_after_ms, 3000u);
  EXPECT_EQ(m.backend, kBackendBuiltIn);
  // One hit in total fits the limit of 30, so nothing is cut and the page stays complete.
  auto small = merge_search_pages(IndexPage{{}, {{"a", "x", false, 0, 1}}, true}, IndexPage{{}, {}, true}, 30);
  EXPECT_TRUE(small.complete);
}

TEST(SearchPages, ByteBudgetStopsAPageBeforeItsLimit) {
  IndexPage p;
  // The budget counts bytes used, not bytes left: it starts above zero and grows with the hits
  // that are added.
  std::size_t budget = kPageBudgetStart;
  int added = 0;
  while (push_page_hit(p, SearchHit{"r", std::string(4000, 'x'), false, 1, 1}, 100, budget)) ++added;
  EXPECT_EQ(added, 11);  // 512 + 11 x ~4070 stays below 49,152; a twelfth would not
  // Eleven hits reach about 45,282 bytes and a twelfth would make 49,352. The refused hit must not
  // stay charged, or this check would fail.
  EXPECT_LE(budget, kPageByteLimit);
  IndexPage q;
  budget = kPageBudgetStart;
  EXPECT_TRUE(push_page_hit(q, SearchHit{"r", "a", false, 1, 1}, 1, budget));
  // There are plenty of bytes left here; the limit of one hit refuses the second.
  EXPECT_FALSE(push_page_hit(q, SearchHit{"r", "b", false, 1, 1}, 1, budget));
}

// Adds callers with agent tokens. A token is looked at twice: the record in the caller decides
// before the search, the re-check after it.
class SearchTaskAccess : public SearchMaintenance {
 protected:
  // An agent as the API hands it over: the record its bearer found, and
  // a re-check that finds the token again by its id.
  SearchCaller add_token(AgentTokenScopes scopes, std::optional<std::set<std::string>> roots) {
    const std::string secret = test::add_search_token(*runtime_, scopes, std::move(roots));
    SearchCaller caller{access::find_agent_token_by_bearer(*runtime_, "Bearer " + secret), {}};
    // The closure holds its own runtime pointer and token id, so it stays valid after the local
    // caller is returned.
    caller.recheck = [runtime = runtime_, id = caller.token->id] { return access::find_enabled_agent_token(*runtime, id); };
    return caller;
  }
};

TEST_F(SearchTaskAccess, TheTokenDecidesWhatMaySearch) {
  SearchRequest any;
  // The first flag is the search scope. Without it, or with roots that match nothing granted, the
  // token is denied.
  EXPECT_EQ(run_search_task(any, add_token({false, true, false, false}, std::nullopt), runtime_).error(),
            SearchErrorKind::access_denied);
  EXPECT_EQ(run_search_task(any, add_token({true, false, false, false}, std::set<std::string>{"elsewhere"}), runtime_)
                .error(),
            SearchErrorKind::access_denied);
  const SearchCaller ok = add_token({true, false, false, false}, std::nullopt);
  SearchRequest other_root;
  other_root.root = "elsewhere";
  // A token without a root restriction that names a missing root gets unknown_root, not
  // access_denied: the token is fine, the request is not.
  EXPECT_EQ(run_search_task(other_root, ok, runtime_).error(), SearchErrorKind::unknown_root);
  SearchRequest zero;
  zero.limit = 0;
  EXPECT_EQ(run_search_task(zero, ok, runtime_).error(), SearchErrorKind::invalid_request);
  EXPECT_TRUE(run_search_task(any, ok, runtime_));
  fs::create_directories(files_ / "sub");
  // A token can be confined to a folder below a root. The page then reports that folder as its
  // scope, not the whole root.
  const SearchCaller narrow = add_token({true, false, false, false}, std::set<std::string>{"files/sub"});
  auto page = run_search_task(any, narrow, runtime_);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->scopes.size(), 1u);
  EXPECT_EQ(page->scopes[0].root, "files/sub");
  // Without a policy nothing is granted, so even the token that just succeeded is denied.
  runtime_->state.write()->policy.reset();
  EXPECT_EQ(run_search_task(any, ok, runtime_).error(), SearchErrorKind::access_denied);
}

// The re-check after the search decides: a token revoked, or stripped of
// its search scope, while the search ran gets no page.
TEST_F(SearchTaskAccess, TheRecheckAfterTheSearchRefusesATokenChangedMeanwhile) {
  SearchRequest any;
  SearchCaller revoked = add_token({true, false, false, false}, std::nullopt);
  // The record in the caller is still good, so the first check passes and the refusal comes from
  // the re-check: no record means unauthorized, a record without the search scope means
  // access_denied.
  revoked.recheck = [] { return std::optional<AgentTokenRecord>(); };
  EXPECT_EQ(run_search_task(any, revoked, runtime_).error(), SearchErrorKind::unauthorized);
  SearchCaller narrowed = add_token({true, false, false, false}, std::nullopt);
  // The lambda changes its own copy of the record, which is why it is mutable; the caller's token
  // keeps its scope.
  narrowed.recheck = [record = *narrowed.token]() mutable {
    record.scopes.search = false;
    return std::optional<AgentTokenRecord>(record);
  };
  EXPECT_EQ(run_search_task(any, narrowed, runtime_).error(), SearchErrorKind::access_denied);
}

}  // namespace
}  // namespace qv::search
