#include "core/api/file_access_view.h"

#include <gtest/gtest.h>

#include "core/access/access_runtime.h"
#include "core/api/api_state.h"
#include "core/stores/data_dir.h"
#include "support/scoped_env.h"

using namespace qv::access;

using namespace qv::stores;

namespace qv::api {
namespace {

namespace fs = std::filesystem;

class FileAccessViewTest : public ::testing::Test {
 protected:
  FileAccessViewTest() {
    for (const char* d : {"a", "b", "c", "secret"}) fs::create_directories(home / d);
    BridgeConfig config;
    config.roots = {{"a", (home / "a").string()}, {"b", (home / "b").string()}, {"s", (home / "secret").string()}};
    config.read_only = false;
    state = std::make_shared<ApiState>(config, "", nullptr);
    ProtectedLists lists;
    lists.read = {home.path() / "secret"};
    runtime = open_access_runtime_with(RunProfile{ProfileKind::development, home.path() / "data"}, lists).runtime;
  }
  void set_policy(std::optional<AccessPolicy> p, bool locked = false, bool preserve = false) {
    auto st = runtime->state.write();
    st->policy = std::move(p);
    st->store_unreadable = locked;
    st->preserve_legacy_read_only = preserve;
  }
  std::vector<std::string> aliases() {
    std::vector<std::string> out;
    for (const auto& [k, v] : current_file_access_view(*state).roots) out.push_back(k);
    return out;
  }
  AccessPolicy folders(AccessMode read, AccessMode write) {
    AccessPolicy p;
    p.mode = FolderScope::folders;
    p.roots = {{"a", home.path() / "a"}, {"c", home.path() / "c"}};
    p.read = read;
    p.write = write;
    return p;
  }
  test::TempDir home;
  std::shared_ptr<ApiState> state;
  std::shared_ptr<AccessRuntime> runtime;
};

TEST_F(FileAccessViewTest, WithoutRuntimeOrPolicyTheConfigurationStands) {
  EXPECT_EQ(current_file_access_view(*state), read_api_state(*state));
  state->attach_access_runtime(runtime);
  set_policy(std::nullopt);
  EXPECT_EQ(current_file_access_view(*state), read_api_state(*state)) << "protected paths not applied then";
  set_policy(std::nullopt, /*locked=*/true);
  auto v = current_file_access_view(*state);
  EXPECT_TRUE(v.roots.empty());
  EXPECT_TRUE(v.read_only);
}

TEST_F(FileAccessViewTest, NarrowedByThePolicy) {
  state->attach_access_runtime(runtime);
  set_policy(folders(AccessMode::off, AccessMode::folders));
  EXPECT_TRUE(aliases().empty());

  // Folders mode: the policy's roots, whatever the configuration has.
  set_policy(folders(AccessMode::folders, AccessMode::off));
  EXPECT_EQ(aliases(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(current_file_access_view(*state).read_only);

  // Write in folders mode: read-only exactly when no root of the view may be written.
  auto p = folders(AccessMode::folders, AccessMode::folders);
  p.folder_grants = std::map<std::string, FolderGrant>{{"a", {false, true, false}}, {"c", {false, true, false}}};
  set_policy(p);
  EXPECT_TRUE(current_file_access_view(*state).read_only);
  p.folder_grants->at("c").write = true;
  set_policy(p);
  EXPECT_FALSE(current_file_access_view(*state).read_only);
  // ...unless the configuration's read_only is kept for the legacy view.
  auto cfg = read_api_state(*state);
  cfg.read_only = true;
  state->set_config(cfg);
  set_policy(p, false, /*preserve=*/true);
  EXPECT_TRUE(current_file_access_view(*state).read_only);
}

TEST_F(FileAccessViewTest, FullModeKeepsConfiguredRootsOfTheSameFolder) {
  state->attach_access_runtime(runtime);
  AccessPolicy p;
  p.mode = FolderScope::full;
  p.roots = {{"a", home.path() / "a" / "." }, {"b", home.path() / "c"}, {"s", home.path() / "secret"}};
  p.read = AccessMode::folders;
  p.write = AccessMode::all_local;
  set_policy(p);
  // "a": same folder spelled otherwise; "b": another folder; "s": protected.
  EXPECT_EQ(aliases(), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(current_file_access_view(*state).read_only) << "full mode leaves read_only as configured";
}

TEST(SameCanonicalPath, EqualityNotPrefix) {
  test::TempDir d;
  fs::create_directories(d / "x" / "y");
#ifdef _WIN32
  EXPECT_TRUE(same_canonical_path(d / "x", d / "X")) << "another letter case, the same folder";
#else
  EXPECT_TRUE(same_canonical_path(d / "x", d / "x" / "y" / ".."));
#endif
  EXPECT_TRUE(same_canonical_path(d / "x" / "missing", d / "x" / "missing"));
  EXPECT_FALSE(same_canonical_path(d / "x", d / "x" / "y"));
  EXPECT_EQ(json_string_array({}).dump(), "[]");
  EXPECT_EQ(json_string_array({"b", "a"}).dump(), R"(["b","a"])");
}

}  // namespace
}  // namespace qv::api
