#include "core/access/save_settings.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

using namespace qv::access;

using namespace qv::stores;

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

class RecordingIndex : public IndexJobControl {
 public:
  void cancel_index_jobs() override { ++cancels; }
  void clear_index_job_queue() override { ++clears; }
  void shut_down_index_worker() override {}
  int cancels = 0, clears = 0;
};

class SaveAccessSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp / "data";
    for (const fs::path& d : {data, tmp / "a", tmp / "b"}) fs::create_directories(d);
    ProtectedLists lists;
    lists.read = lists.write = {data};
    runtime = open_access_runtime_with(RunProfile{ProfileKind::production, data}, lists).runtime;
    runtime->install_index_control(index);
  }
  static AccessPolicy policy(RootMap roots, AccessMode search = AccessMode::folders) {
    AccessPolicy p;
    p.roots = std::move(roots);
    p.search = search;
    p.read = AccessMode::folders;
    return p;
  }
  Status save(const AccessPolicy& p, bool legacy = false) {
    return save_access_settings_blocking(p, *runtime, legacy, [this] {
      // The hook reads the new policy: the locks are released by now.
      seen_by_hook = policy_snapshot(*runtime);
    });
  }

  test::TempDir tmp;
  fs::path data;
  std::shared_ptr<AccessRuntime> runtime;
  std::shared_ptr<RecordingIndex> index = std::make_shared<RecordingIndex>();
  std::optional<AccessPolicy> seen_by_hook;
};

TEST_F(SaveAccessSettings, WritesTheFileThenInstallsThePolicy) {
  runtime->warnings.lock()->push_back("old warning");
  runtime->state.write()->store_unreadable = true;
  GenerationFlag old_generation = runtime->state.read()->generation;
  *runtime->index_clear_state.write() = IndexClearState::ready;

  const AccessPolicy p = policy({{"a", tmp / "a"}});
  ASSERT_TRUE(save(p, true));
  auto stored = parse_access_settings(test::read_all(data / "file-access.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->policy, p);
  EXPECT_TRUE(stored->preserve_legacy_read_only);  // the first policy takes the caller's flag
  auto st = runtime->state.read();
  EXPECT_EQ(st->policy, p);
  EXPECT_TRUE(st->preserve_legacy_read_only);
  EXPECT_FALSE(st->store_unreadable);
  EXPECT_TRUE(old_generation->load());
  EXPECT_FALSE(st->generation->load());
  st.unlock();
  EXPECT_TRUE(clone_startup_warnings(*runtime).empty());
  EXPECT_EQ(seen_by_hook, p);
  EXPECT_EQ(index->cancels, 1);
  EXPECT_EQ(index->clears, 1);  // no policy before: the search roots changed
  EXPECT_EQ(*runtime->index_clear_state.read(), IndexClearState::waiting);
  EXPECT_TRUE(runtime->save_state.lock()->search_roots_changed);
}

TEST_F(SaveAccessSettings, LegacyFlagIsKeptOnceSetAndTakenOnlyForTheFirstPolicy) {
  ASSERT_TRUE(save(policy({{"a", tmp / "a"}}), false));
  ASSERT_TRUE(save(policy({{"a", tmp / "a"}}), true));
  EXPECT_FALSE(runtime->state.read()->preserve_legacy_read_only);
  runtime->state.write()->preserve_legacy_read_only = true;
  ASSERT_TRUE(save(policy({{"b", tmp / "b"}}), false));
  EXPECT_TRUE(runtime->state.read()->preserve_legacy_read_only);
  EXPECT_TRUE(parse_access_settings(test::read_all(data / "file-access.json"))->preserve_legacy_read_only);
}

TEST_F(SaveAccessSettings, UnchangedSearchRootsLeaveTheIndexAlone) {
  AccessPolicy p = policy({{"a", tmp / "a"}});
  ASSERT_TRUE(save(p));
  *runtime->index_clear_state.write() = IndexClearState::ready;
  const int clears = index->clears;
  p.folder_grants = std::map<std::string, FolderGrant>{{"a", {true, false, false}}};  // only reading changes
  ASSERT_TRUE(save(p));
  EXPECT_EQ(index->clears, clears);
  EXPECT_EQ(*runtime->index_clear_state.read(), IndexClearState::ready);
  // A new search root does change them; a finished clear keeps its state.
  *runtime->index_clear_state.write() = IndexClearState::cleared;
  p.roots.emplace("b", tmp / "b");
  p.folder_grants->emplace("b", FolderGrant{true, true, true});
  ASSERT_TRUE(save(p));
  EXPECT_EQ(index->clears, clears + 1);
  EXPECT_EQ(*runtime->index_clear_state.read(), IndexClearState::cleared);
}

TEST_F(SaveAccessSettings, StoredKeysSurviveAndARefusedFileIsKept) {
  test::write_all(data / "file-access.json",
                  R"({"version": 1, "policy": {"mode": "folders", "roots": {}, "search": "off", "read": "off",
                      "write": "off"}, "kept": [1]})");
  ASSERT_TRUE(save(policy({{"a", tmp / "a"}})));
  EXPECT_NE(test::read_all(data / "file-access.json").find("\"kept\": [\n    1\n  ]"), std::string::npos);

  test::write_all(data / "file-access.json", "{\"version\": 7}");
  ASSERT_TRUE(save(policy({{"b", tmp / "b"}})));
  int copies = 0;
  for (const auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().starts_with("file-access.json.refused-")) {
      ++copies;
      EXPECT_EQ(test::read_all(e.path()), "{\"version\": 7}");
    }
  EXPECT_EQ(copies, 1);
}

TEST_F(SaveAccessSettings, AFailedWriteChangesNothing) {
  const AccessPolicy before = policy({{"a", tmp / "a"}});
  ASSERT_TRUE(save(before));
  seen_by_hook.reset();
  // The record's folder replaced by a file: the write cannot happen.
  fs::remove_all(data);
  test::write_all(data, "not a folder");
  auto r = save(policy({{"b", tmp / "b"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Saving the file authorization failed; the original authorization is still valid");
  EXPECT_EQ(runtime->state.read()->policy, before);
  EXPECT_FALSE(seen_by_hook);
}

}  // namespace
}  // namespace qv
