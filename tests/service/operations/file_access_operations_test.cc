// The file-access editing command over a temporary data home: a folder
// added through it is readable at once by a token allowed there, the
// compare-and-set against the policy the page edited, the refusal of an
// unconfirmed switch to disk mode, permissions kept across a scope switch,
// and the first save of a fresh data folder, which also writes the
// configuration (and so takes the service lock inside the access lock).
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/api/api_state.h"
#include "core/stores/bridge_config.h"
#include "service/operations/file_access.h"
#include "service/operations/operations_fixture.h"

using namespace qv::access;

using namespace qv::stores;

namespace qv::service::operations {
namespace {

namespace fs = std::filesystem;
using test::run_on;

// Tests built on this fixture start with a loaded policy: one root, "development", with reading
// and searching allowed by folder and write left at its default. Their usual shape is to copy the
// live policy, change the copy and save it, then check both the live policy and file-access.json.
class FileAccessOperations : public test::OperationsHome {
 protected:
  // Returns a copy, so a test can edit it without touching the live policy. The snapshot is
  // dereferenced unchecked, which holds only because the base SetUp writes file-access.json before
  // the controller is loaded.
  AccessPolicy current() { return *policy_snapshot(*controller_->access); }
  Status save(AccessPolicy p, std::optional<FileAccessEdit> edit) {
    return run_on(rt_, save_file_access(controller_, std::move(p), edit));
  }
  // Describes the page as having last seen folder scope, with nothing confirmed. That matches the
  // policy the base fixture stores, so a save refused with this edit was refused for some other
  // reason than a stale view.
  FileAccessEdit seen_folders() { return {FolderScope::folders, false}; }
};

TEST_F(FileAccessOperations, AFolderAddedIsReadableAtOnceByATokenAllowedThere) {
  // The folder and its note exist before the service starts, so the 403 below comes from the
  // policy having no "extra" root, not from a missing file.
  fs::create_directories(home_ / "extra");
  test::write_all(home_ / "extra" / "note.txt", "extra\n");
  start_service();
  EXPECT_EQ(read_status(secret_, "extra", "note.txt"), 403);

  AccessPolicy p = current();
  // Adds to a copy of the current policy, so the "development" root and the access modes go back
  // unchanged and the new root is the only difference.
  p.roots.emplace("extra", home_ / "extra");
  Status saved = save(p, seen_folders());
  ASSERT_TRUE(saved) << saved.error();
  // The same request as before, to a service that was not restarted in between: the change from
  // 403 to 200 shows that the running service already uses the saved policy.
  EXPECT_EQ(read_status(secret_, "extra", "note.txt"), 200);
  const auto stored = nlohmann::json::parse(test::read_all(home_ / "file-access.json"));
  EXPECT_TRUE(stored.dump().find("extra") != std::string::npos) << stored.dump();
}

TEST_F(FileAccessOperations, RefusesAnEditOfAnotherPolicyAndAnUnconfirmedSwitchToDiskMode) {
  const std::string before = test::read_all(home_ / "file-access.json");
  // The policy handed in equals the live one. Only the edit is off: it claims that the page saw no
  // policy at all, while one is loaded, so the comparison alone causes the refusal.
  Status stale = save(current(), FileAccessEdit{std::nullopt, false});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "The file permissions changed; review them and save again.");

  AccessPolicy disk = current();
  disk.mode = FolderScope::full;
  disk.read = AccessMode::all_local;
  // The edit names the right current scope, so the comparison passes and the missing confirmation
  // is what stops the save.
  Status unconfirmed = save(disk, seen_folders());
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error(),
            "Before switching to disk mode, confirm all operations are enabled for the selected scope.");
  // One byte comparison covers both refusals, as neither save may have written to the file.
  EXPECT_EQ(test::read_all(home_ / "file-access.json"), before);
}

TEST_F(FileAccessOperations, ASwitchOfScopeKeepsWhatTheOldPolicyAllowedEachFolder) {
  AccessPolicy next = current();
  next.mode = FolderScope::full;
  // Replaces the whole root map. "shared" is a new alias, but its folder lies inside the old
  // "development" root, so the old policy already had an answer for it.
  next.roots = {{"shared", home_ / "files" / "shared"}};
  Status saved = save(next, seen_folders());
  ASSERT_TRUE(saved) << saved.error();
  const AccessPolicy now = current();
  // The grants are optional, so they must be present before the lookup. The values then follow the
  // old modes: search and read were set to folders and give true, write was not set and gives
  // false.
  ASSERT_TRUE(now.folder_grants);
  const FolderGrant g = now.folder_grants->at("shared");
  EXPECT_TRUE(g.search);
  EXPECT_TRUE(g.read);
  EXPECT_FALSE(g.write) << "writing was never allowed there";
}

// Uses no fixture, because OperationsHome writes a token and file-access.json in its SetUp, and
// this case needs a home folder with nothing in it.
TEST(FileAccessFirstSave, AFreshDataFolderGetsItsConfigurationWithoutHanging) {
  set_ui_language(Language::en);
  test::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  fs::create_directories(dir / "docs");
  auto controller = service::load_service_controller(RunProfile{ProfileKind::production, home});
  // Both flags are set by hand before the save. The legacy flag is what separates this test from
  // the next one, where the same save writes neither config.json nor token.
  controller->api_state->first_run.store(true);
  controller->api_state->legacy_api_enabled.store(true);
  test::AsyncRuntime rt(4);

  AccessPolicy p;
  p.roots = {{"docs", dir / "docs"}};
  p.read = AccessMode::folders;
  // No policy exists yet, so an edit that saw none is the matching one here; the same edit is
  // refused where a policy is loaded. A deadlock between the two locks would show as this call
  // never returning, not as a failed check.
  Status saved = run_on(rt, save_file_access(controller, p, FileAccessEdit{std::nullopt, false}));
  ASSERT_TRUE(saved) << saved.error();
  auto config = read_bridge_config_file(home / "config.json");
  ASSERT_TRUE(config);
  // The policy allowed reading and nothing more, which the legacy configuration expresses as
  // read_only.
  EXPECT_TRUE(config->read_only);
  EXPECT_EQ(config->roots.at("docs"), (dir / "docs").string());
  EXPECT_TRUE(fs::exists(home / "token"));
  EXPECT_TRUE(policy_snapshot(*controller->access));
}

TEST(FileAccessFirstSave, WithTheLegacyInterfaceOffTheFoldersAreSavedWithoutALegacyConfiguration) {
  set_ui_language(Language::en);
  test::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  fs::create_directories(dir / "docs");
  auto controller = service::load_service_controller(RunProfile{ProfileKind::production, home});
  controller->api_state->first_run.store(true);
  // A precondition, not the result under test: if the flag were on, the checks for absent files at
  // the end would fail for the wrong reason.
  ASSERT_FALSE(controller->api_state->legacy_api_enabled.load()) << "a fresh install starts with it off";
  test::AsyncRuntime rt(4);

  AccessPolicy p;
  p.roots = {{"docs", dir / "docs"}};
  p.read = AccessMode::folders;
  Status saved = run_on(rt, save_file_access(controller, p, FileAccessEdit{std::nullopt, false}));
  ASSERT_TRUE(saved) << saved.error();
  // The snapshot is a pointer that may be empty, so it is tested before the next line dereferences
  // it.
  ASSERT_TRUE(policy_snapshot(*controller->access));
  EXPECT_EQ(policy_snapshot(*controller->access)->roots.at("docs"), dir / "docs");
  EXPECT_TRUE(fs::exists(home / "file-access.json"));
  EXPECT_FALSE(fs::exists(home / "config.json"));
  EXPECT_FALSE(fs::exists(home / "token"));
}

}  // namespace
}  // namespace qv::service::operations
