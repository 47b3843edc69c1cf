#include "core/stores/access_validation.h"

#include <gtest/gtest.h>

#include "core/files/components.h"
#include "core/files/folders.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/scoped_env.h"

using namespace qv::stores;

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;

class AccessValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& d : {tmp / "a", tmp / "b", tmp / "secret" / "inner", tmp / "sys" / "tools"})
      fs::create_directories(d);
    test::write_all(tmp / "file.txt", "x");
    read_protected = {tmp / "secret"};
    write_protected = {tmp / "secret", tmp / "sys"};
  }
  AccessValidationContext ctx(std::optional<fs::path> dev = std::nullopt) const {
    return AccessValidationContext{read_protected, write_protected, std::move(dev), nullptr};
  }
  static AccessPolicy folders(RootMap roots) {
    AccessPolicy p;
    p.mode = FolderScope::folders;
    p.roots = std::move(roots);
    p.search = p.read = p.write = AccessMode::folders;
    return p;
  }
  static AccessPolicy disks(std::set<std::string> ids) {
    AccessPolicy p;
    p.mode = FolderScope::full;
    p.search = AccessMode::all_local;
    p.disks = std::move(ids);
    return p;
  }

  test::TempDir tmp;
  ProtectedList read_protected, write_protected;
};

TEST_F(AccessValidation, Refusals) {
  const RootMap drives = list_roots(std::nullopt);
  ASSERT_FALSE(drives.empty());
  AccessPolicy all_local_in_folders = folders({{"a", tmp / "a"}});
  all_local_in_folders.read = AccessMode::all_local;
  AccessPolicy disks_without_all_local = folders({{"a", tmp / "a"}});
  disks_without_all_local.disks = std::set<std::string>{"root"};
  AccessPolicy network_in_folders = folders({{"a", tmp / "a"}});
  network_in_folders.network_roots = {{"n", tmp / "b"}};
  AccessPolicy grants_mismatch = folders({{"a", tmp / "a"}});
  grants_mismatch.folder_grants = std::map<std::string, FolderGrant>{{"b", {true, true, true}}};
  AccessPolicy writes_into_system = folders({{"tools", tmp / "sys" / "tools"}});
  AccessPolicy reads_system = writes_into_system;
  reads_system.write = AccessMode::off;
  AccessPolicy net_alias_root = disks({"root"});
  net_alias_root.network_roots = {{"root", tmp / "b"}};
  AccessPolicy net_not_share = disks({drives.begin()->first});
  net_not_share.network_roots = {{"team", tmp / "b"}};

  const std::pair<AccessPolicy, std::string> cases[] = {
      {all_local_in_folders, "Full-disk access requires choosing Manage local disks"},
      {disks_without_all_local, "Choosing specific disks requires at least one operation to use disk authorization"},
      {disks({}), "Select at least one valid local disk"},
      {disks({"drive-C"}), "Select at least one valid local disk"},
      {disks({"test-disk"}), "Select at least one valid local disk"},
      {network_in_folders, "Additional network folders require choosing Manage local disks"},
      {folders({}), "Select at least one folder"},
      {grants_mismatch, "Folder permissions must correspond one-to-one with the selected folders"},
      {folders({{" a", tmp / "a"}}), "The folder alias is invalid"},
      {folders({{"a:b", tmp / "a"}}), "The folder alias is invalid"},
      {folders({{std::string(65, 'x'), tmp / "a"}}), "The folder alias is invalid"},
      {folders({{"a", "relative/dir"}}), "A root must be an existing absolute directory"},
      {folders({{"a", tmp / "missing"}}), "A root must be an existing absolute directory"},
      {folders({{"a", tmp / "file.txt"}}), "A root must be an existing absolute directory"},
      {folders({{"a", tmp / "secret" / "inner"}}), "protected path"},
      {folders({{"a", drives.begin()->second}}), "A drive root requires authorization through Manage local disks"},
      {folders({{"a", tmp / "a"}, {"again", tmp / "a"}}), "The folder was already added"},
      {writes_into_system, "protected path"},
      {net_alias_root, "The network folder alias conflicts with an existing disk or folder"},
      {net_not_share, "An additional network folder must be a valid network share path"},
  };
  for (const auto& [policy, message] : cases) {
    auto r = validate_access_policy(ctx(), policy);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error(), message);
  }
  EXPECT_TRUE(validate_access_policy(ctx(), reads_system)) << "read-only roots may lie in write-protected folders";
}

TEST_F(AccessValidation, AcceptedPolicies) {
  AccessPolicy two = folders({{"a", tmp / "a"}, {"b", tmp / "b"}});
  two.folder_grants = std::map<std::string, FolderGrant>{{"a", {true, true, false}}, {"b", {false, true, true}}};
  auto r = validate_access_policy(ctx(), two);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->roots.size(), 2u);

  AccessPolicy off = folders({});
  off.search = off.read = off.write = AccessMode::off;
  EXPECT_TRUE(validate_access_policy(ctx(), off)) << "no folder is required while every operation is off";

  const std::string drive = list_roots(std::nullopt).begin()->first;
  EXPECT_TRUE(validate_access_policy(ctx(), disks({drive})));
  AccessPolicy absent = disks({drive == "root" ? "drive-z" : "root"});
  EXPECT_EQ(validate_access_policy(ctx(), absent).error(), "The selected disk is currently unavailable; select it again");
}

TEST_F(AccessValidation, DevelopmentProfileKeepsFoldersInsideTheDataFolder) {
  const fs::path dev = tmp / "dev";
  fs::create_directories(dev / "files" / "docs");
  EXPECT_TRUE(validate_access_policy(ctx(dev), folders({{"docs", dev / "files" / "docs"}})));
  const std::string outside = validate_access_policy(ctx(dev), folders({{"a", tmp / "a"}})).error();
  EXPECT_TRUE(outside.starts_with("Development mode may only share test folders inside the separate development data directory: "))
      << outside;
  // The refusal names the folder, the data folder and the way out.
  // Both paths as the refusal shows them: the host's canonical form in display text.
  const auto shown = [](const fs::path& p) { return path_to_display(platform::canonical(p).value()); };
  for (const std::string& part : {shown(tmp / "a"), shown(dev), std::string("--profile production")})
    EXPECT_NE(outside.find(part), std::string::npos) << part << " in " << outside;
  EXPECT_EQ(validate_folder_grants(folders({{"a", tmp / "a"}}), ctx(tmp / "no-such-dev")).error(),
            "The development data directory is unavailable");
  EXPECT_TRUE(validate_access_policy(ctx(dev), disks({"test-disk"})));
  EXPECT_EQ(validate_access_policy(ctx(dev), disks({"root"})).error(), "Select at least one valid local disk");
}

TEST_F(AccessValidation, AliasRule) {
  EXPECT_TRUE(is_valid_folder_alias("Docs 2024"));
  EXPECT_TRUE(is_valid_folder_alias(std::string(64, 'x')));
  for (std::string bad : std::vector<std::string>{"", " a", "a ", "a/b", "a\\b", "a:b", "a\tb", "a\u0085b", std::string(65, 'x')})
    EXPECT_FALSE(is_valid_folder_alias(bad)) << bad;
}

}  // namespace
}  // namespace qv
