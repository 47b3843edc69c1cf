// File-operation authorization and the root maps, over a temporary tree.
#include <gtest/gtest.h>

#include "core/stores/policy_rules.h"
#include "core/access/authorize.h"
#include "core/access/root_maps.h"
#include "core/access/token_view.h"
#include "core/files/folders.h"
#include "core/base/secrets.h"
#include "platform/env.h"
#include "support/scoped_env.h"

using namespace qv::access;

using namespace qv::stores;

using namespace qv::files;

namespace qv {
namespace {

namespace fs = std::filesystem;
using Op = FileOperation;

struct IssuedToken {
  AgentTokenRecord record;
  std::string bearer;
};

IssuedToken make_token(std::string id, AgentTokenScopes scopes, std::optional<std::set<std::string>> roots = {},
                       bool enabled = true) {
  NewAgentTokenSecret s = new_agent_token_secret();
  AgentTokenRecord t;
  t.id = std::move(id);
  t.token_hash = s.token_hash;
  t.token_digest = s.token_digest;
  t.token_hint = s.token_hint;
  t.enabled = enabled;
  t.scopes = scopes;
  t.roots = std::move(roots);
  t.created_at = "t";
  return {t, "Bearer " + s.secret};
}

// tree/docs/{a/b.txt, ab.txt, readonly/}, tree/pics/, tree/secret/ (read
// protected), tree/docs/readonly (write protected only).
class FileAuthorization : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = tmp / "tree";
    for (const fs::path& d : {tree / "docs" / "a", tree / "docs" / "readonly", tree / "pics", tree / "secret"})
      fs::create_directories(d);
    test::write_all(tree / "docs" / "a" / "b.txt", "b");
    test::write_all(tree / "docs" / "ab.txt", "ab");
    fs::create_directories(tmp / "data");
    ProtectedLists lists;
    lists.read = {tmp / "data", tree / "secret"};
    lists.write = {tmp / "data", tree / "secret", tree / "docs" / "readonly"};
    runtime = open_access_runtime_with(RunProfile{ProfileKind::production, tmp / "data"}, lists).runtime;

    AccessPolicy p;
    p.mode = FolderScope::folders;
    p.roots = {{"docs", tree / "docs"}, {"pics", tree / "pics"}, {"all", tree}};
    p.folder_grants = std::map<std::string, FolderGrant>{
        {"docs", {true, true, true}}, {"pics", {true, true, false}}, {"all", {true, true, true}}};
    p.search = p.read = p.write = AccessMode::folders;
    set_policy(p);
    full = make_token("tok_full", {true, true, true, true});
    narrow = make_token("tok_narrow", {true, true, false, false}, std::set<std::string>{"docs/a"});
    disabled = make_token("tok_off", {true, true, true, true}, {}, false);
    runtime->state.write()->tokens = {full.record, narrow.record, disabled.record};
  }
  void set_policy(AccessPolicy p) { runtime->state.write()->policy = std::move(p); }

  test::TempDir tmp;
  fs::path tree;
  std::shared_ptr<AccessRuntime> runtime;
  IssuedToken full, narrow, disabled;
};

TEST_F(FileAuthorization, AgentSurfaceAnswers) {
  const std::string long_path(32769, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::string root;
    std::string path;
    Op op;
    int status;  // 0: authorized
    std::string error;
  };
  const std::string bad_byte = full.bearer + "\x7f";
  // "\" separates names on Windows only: on Linux "a\b.txt" is one name
  // beside the sub-root "a", never a file inside it.
  const bool windows = kHostPathStyle == PathStyle::windows;
  const Case cases[] = {
      {"no credential", std::nullopt, "docs", "ab.txt", Op::read, 401, "unauthorized"},
      {"byte 0x7F", bad_byte, "docs", "ab.txt", Op::read, 401, "unauthorized"},
      {"non-ASCII byte", full.bearer + "\xc3\xa9", "docs", "ab.txt", Op::read, 401, "unauthorized"},
      {"unknown secret", "Bearer " + new_agent_token_secret().secret, "docs", "ab.txt", Op::read, 401, "unauthorized"},
      {"disabled token", disabled.bearer, "docs", "ab.txt", Op::read, 401, "unauthorized"},
      {"read", full.bearer, "docs", "a/b.txt", Op::read, 0, ""},
      {"write", full.bearer, "docs", "a/new.txt", Op::write, 0, ""},
      {"unknown root", full.bearer, "nope", "x", Op::read, 403, "file access denied"},
      {"protected path", full.bearer, "all", "secret/x", Op::read, 403, "file access denied"},
      {"write-protected", full.bearer, "docs", "readonly/x", Op::write, 403, "file access denied"},
      {"grant refuses write", full.bearer, "pics", "x", Op::write, 403, "file access denied"},
      {"scope refuses write", narrow.bearer, "docs", "a/x", Op::write, 403, "file access denied"},
      {"below the token's sub-root", narrow.bearer, "docs", "a/b.txt", Op::read, 0, ""},
      {"a backslash after the sub-root's name", narrow.bearer, "docs", "a\\b.txt", Op::read, windows ? 0 : 403,
       windows ? "" : "file access denied"},
      {"beside the token's sub-root", narrow.bearer, "docs", "ab.txt", Op::read, 403, "file access denied"},
      {"climbing out of the sub-root", narrow.bearer, "docs", "a/../b", Op::read, 403, "file access denied"},
      {"root of the alias", narrow.bearer, "docs", "", Op::read, 403, "file access denied"},
      {"the sub-root as root", narrow.bearer, "docs/a", "b.txt", Op::read, 0, ""},
      {"escape", full.bearer, "docs", "../pics", Op::read, 400, "path escapes root"},
      {"absolute", full.bearer, "docs", "/etc/passwd", Op::read, 400, "path must be relative"},
      {"too long", full.bearer, "docs", long_path, Op::read, 400, "invalid path"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> header;
    if (c.header) header = *c.header;
    auto token = find_agent_token_by_bearer(*runtime, header);
    auto r = authorize_agent_file_operation(runtime.get(), token ? &*token : nullptr, c.root, c.path, c.op);
    if (c.status == 0) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().error);
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().status, c.status) << c.name;
    EXPECT_EQ(r.error().error, c.error) << c.name;
    EXPECT_FALSE(r.error().record_target) << c.name;
  }
  auto sub = authorize_agent_file_operation(runtime.get(), &narrow.record, "docs/a", "b.txt", Op::read);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->canonical_target, tree / "docs" / "a" / "b.txt");
  // Before the access runtime exists every request is refused.
  EXPECT_EQ(authorize_agent_file_operation(nullptr, &full.record, "docs", "ab.txt", Op::read).error().status, 401);
}

TEST_F(FileAuthorization, RefusalsMapToTheirAnswers) {
  using R = PathRefusal;
  const std::tuple<R, int, std::string_view, bool> cases[] = {
      {R::unknown_root, 403, "file access denied", false},
      {R::protected_path, 403, "file access denied", false},
      {R::operation_not_authorized, 403, "file access denied", false},
      {R::reparse_points_not_authorized, 403, "file access denied", false},
      {R::network_folder_offline, 503, "network folder is currently offline or unreachable", true},
      {R::invalid_path, 400, "invalid path", false},
      {R::path_must_be_relative, 400, "path must be relative", false},
      {R::path_escapes_root, 400, "path escapes root", false},
  };
  for (const auto& [refusal, status, error, record] : cases) {
    FileAccessRefusal r = refusal_for_path_error(refusal);
    EXPECT_EQ(r.status, status) << refusal;
    EXPECT_EQ(r.error, error) << refusal;
    EXPECT_EQ(r.record_target, record) << refusal;
  }
}

TEST_F(FileAuthorization, LinksInTheTreeAreRefused) {
  if (platform::running_under_wine()) GTEST_SKIP() << "no symbolic links under Wine";
  // A link that stays inside the root is refused as a link; one that
  // leads out is an escape.
  fs::create_directory_symlink(tree / "docs" / "a", tree / "docs" / "inner");
  fs::create_directory_symlink(tree / "secret", tree / "docs" / "outer");
  auto inner = authorize_agent_file_operation(runtime.get(), &full.record, "docs", "inner/b.txt", Op::read);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().status, 403);
  EXPECT_EQ(normalize_request_path(*runtime, full.record, Op::read, "docs", "inner/b.txt").error(),
            PathRefusal::reparse_points_not_authorized);
  auto outer = authorize_agent_file_operation(runtime.get(), &full.record, "docs", "outer/x", Op::read);
  ASSERT_FALSE(outer);
  EXPECT_EQ(outer.error().status, 400);
}

TEST_F(FileAuthorization, PolicyModes) {
  AccessPolicy p = *policy_snapshot(*runtime);
  p.read = AccessMode::all_local;  // all_local needs the full scope
  set_policy(p);
  EXPECT_EQ(authorize_path(*runtime, Op::read, "docs", "ab.txt").error(), PathRefusal::operation_not_authorized);
  p.mode = FolderScope::full;
  p.network_roots = {{"net", tree / "pics"}};
  set_policy(p);
  // In disk mode the folder roots are not consulted; network roots are.
  EXPECT_EQ(authorize_path(*runtime, Op::read, "docs", "ab.txt").error(), PathRefusal::unknown_root);
  EXPECT_TRUE(authorize_path(*runtime, Op::read, "net", ""));
  const RootMap drives = list_roots(std::nullopt);
  ASSERT_FALSE(drives.empty());
  const std::string drive = drives.begin()->first;
  EXPECT_TRUE(authorize_path(*runtime, Op::read, drive, ""));
  p.disks = std::set<std::string>{};
  set_policy(p);
  EXPECT_EQ(authorize_path(*runtime, Op::read, drive, "").error(), PathRefusal::operation_not_authorized);
  p.read = AccessMode::off;
  set_policy(p);
  EXPECT_EQ(authorize_path(*runtime, Op::read, "net", "").error(), PathRefusal::operation_not_authorized);
  runtime->state.write()->policy.reset();
  EXPECT_EQ(authorize_path(*runtime, Op::read, "docs", "").error(), PathRefusal::operation_not_authorized);
}

TEST_F(FileAuthorization, LegacySurface) {
  BridgeConfig view;
  view.roots = {{"docs", path_text(tree / "docs")}, {"all", path_text(tree)}};
  view.read_only = true;
  auto r = authorize_legacy_file_operation(runtime.get(), view, "docs", "../bad", Op::write);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 403);
  EXPECT_EQ(r.error().error, "read-only mode (set read_only=false in config.json)");
  view.read_only = false;
  EXPECT_EQ(authorize_legacy_file_operation(runtime.get(), view, "docs", "../bad", Op::read).error().status, 400);
  EXPECT_EQ(authorize_legacy_file_operation(runtime.get(), view, "nope", "x", Op::read).error().error, "unknown root");
  auto ok = authorize_legacy_file_operation(runtime.get(), view, "docs", "ab.txt", Op::read);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->reparse_free);
  EXPECT_EQ(authorize_legacy_file_operation(runtime.get(), view, "all", "secret/x", Op::read).error().error,
            "file access denied");
  // Writes follow the policy's write reach: only below a root that allows them.
  EXPECT_TRUE(authorize_legacy_file_operation(runtime.get(), view, "docs", "new.txt", Op::write));
  EXPECT_FALSE(check_legacy_target(runtime.get(), tmp / "elsewhere" / "x", true));
  EXPECT_TRUE(check_legacy_target(runtime.get(), tmp / "elsewhere" / "x", false));
  // While the stores could not be used at start the legacy surface reaches nothing.
  runtime->state.write()->store_unreadable = true;
  EXPECT_FALSE(check_legacy_target(runtime.get(), tree / "docs" / "ab.txt", false));
  EXPECT_FALSE(check_legacy_target(nullptr, tree / "docs" / "ab.txt", false));
  runtime->state.write()->store_unreadable = false;
  runtime->state.write()->policy.reset();
  EXPECT_TRUE(check_legacy_target(runtime.get(), tmp / "elsewhere" / "x", true));
}

TEST_F(FileAuthorization, ExecWorkingFolder) {
  auto cwd = authorize_exec_cwd(*runtime, full.record, "docs", "a");
  ASSERT_TRUE(cwd) << cwd.error().message;
  EXPECT_FALSE(cwd->under_write_protected);
  auto protected_cwd = authorize_exec_cwd(*runtime, full.record, "docs", "readonly");
  ASSERT_TRUE(protected_cwd) << protected_cwd.error().message;
  EXPECT_TRUE(protected_cwd->under_write_protected);

  const std::tuple<std::string, std::string, int, std::string> refusals[] = {
      {"docs", "ab.txt", 1, "cwd is not an existing directory"},
      {"docs", "missing", 1, "cwd is not an existing directory"},
      {"docs", "../x", 1, "path escapes root"},
      {"nope", "", 2, "operation is not authorized"},  // no write access anywhere under it
      {"pics", "", 2, "operation is not authorized"},
  };
  for (const auto& [root, path, kind, message] : refusals) {
    auto r = authorize_exec_cwd(*runtime, full.record, root, path);
    ASSERT_FALSE(r) << root << "/" << path;
    EXPECT_EQ(r.error().kind, kind) << root << "/" << path;
    if (root != "nope") {
      EXPECT_EQ(r.error().message, message) << root << "/" << path;
    }
  }
  EXPECT_EQ(authorize_exec_cwd(*runtime, narrow.record, "docs", "a").error().message, "operation is not authorized");

  AccessPolicy p;
  p.mode = FolderScope::full;
  p.read = p.write = AccessMode::all_local;
  set_policy(p);
  const std::string drive = list_roots(std::nullopt).begin()->first;
  auto root_cwd = authorize_exec_cwd(*runtime, full.record, drive, "");
  ASSERT_FALSE(root_cwd);
  EXPECT_EQ(root_cwd.error().kind, 2);
  EXPECT_TRUE(root_cwd.error().message.starts_with("cannot execute directly on a drive root;"));
}

TEST_F(FileAuthorization, RootMaps) {
  auto read = authorized_roots_for_operation(*runtime, Op::read);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 3u);
  auto write = authorized_roots_for_operation(*runtime, Op::write);
  EXPECT_EQ(write->size(), 2u);  // pics allows no writes
  EXPECT_EQ(collect_authorized_roots(*runtime).size(), 3u);

  // A root below a read-protected folder is left out of every map.
  AccessPolicy p = *policy_snapshot(*runtime);
  p.roots["hidden"] = tree / "secret";
  p.folder_grants->emplace("hidden", FolderGrant{true, true, true});
  set_policy(p);
  EXPECT_FALSE(authorized_roots_for_operation(*runtime, Op::write)->contains("hidden"));
  EXPECT_FALSE(collect_authorized_roots(*runtime).contains("hidden"));

  // No grants: every root for every operation; empty grants: none.
  p.folder_grants.reset();
  set_policy(p);
  EXPECT_TRUE(authorized_roots_for_operation(*runtime, Op::write)->contains("pics"));
  p.folder_grants = std::map<std::string, FolderGrant>{};
  set_policy(p);
  auto none = authorized_roots_for_operation(*runtime, Op::read);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  p.read = AccessMode::off;
  set_policy(p);
  EXPECT_FALSE(authorized_roots_for_operation(*runtime, Op::read));
}

TEST(PolicyRules, FilterRootMapInDiskMode) {
  AccessPolicy p;
  p.mode = FolderScope::full;
  p.write = AccessMode::all_local;
  p.disks = std::set<std::string>{"drive-c"};
  p.network_roots = {{"drive-d", "\\\\nas\\d"}, {"team", "\\\\nas\\team"}};
  const RootMap drives = {{"drive-c", "C:\\"}, {"drive-d", "D:\\"}};
  EXPECT_EQ(filter_root_map(p, Op::write, drives),
            (RootMap{{"drive-c", "C:\\"}, {"drive-d", "\\\\nas\\d"}, {"team", "\\\\nas\\team"}}));
  p.disks.reset();  // a drive alias wins over a network root of the same alias
  EXPECT_EQ(filter_root_map(p, Op::write, drives)->at("drive-d"), fs::path("D:\\"));
  EXPECT_FALSE(filter_root_map(p, Op::read, drives));
  p.mode = FolderScope::folders;
  EXPECT_FALSE(filter_root_map(p, Op::write, drives));
}

TEST(PolicyRules, CanAuthorizeAnything) {
  AccessPolicy p;
  EXPECT_FALSE(policy_can_authorize_anything(p));
  p.mode = FolderScope::full;
  p.search = AccessMode::all_local;
  EXPECT_TRUE(policy_can_authorize_anything(p));
  p = AccessPolicy{};
  p.roots = {{"a", "/a"}};
  p.read = AccessMode::folders;
  EXPECT_TRUE(policy_can_authorize_anything(p));
  p.folder_grants = std::map<std::string, FolderGrant>{{"a", {true, false, true}}};
  EXPECT_FALSE(policy_can_authorize_anything(p));
  p.search = AccessMode::folders;
  EXPECT_TRUE(policy_can_authorize_anything(p));
}

TEST_F(FileAuthorization, TokenRootsViewsAndFingerprint) {
  const AccessPolicy p = *policy_snapshot(*runtime);
  auto read = effective_token_roots(*runtime, p, narrow.record, Op::read);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (RootMap{{"docs/a", tree / "docs" / "a"}}));
  EXPECT_FALSE(effective_token_roots(*runtime, p, narrow.record, Op::write));

  IssuedToken gone = make_token("tok_gone", {true, true, true, false}, std::set<std::string>{"docs/missing"});
  EXPECT_FALSE(effective_token_roots(*runtime, p, gone.record, Op::read));
  AgentTokenView view = build_agent_token_view(*runtime, &p, gone.record, true);
  EXPECT_FALSE(view.effective_read);
  EXPECT_FALSE(view.has_effective_grant);
  EXPECT_EQ(view.roots, std::vector<std::string>{"docs/missing"});

  runtime->pending_secrets.lock()->emplace("tok_full", "secret");
  AgentTokenView full_view = build_agent_token_view(*runtime, &p, full.record, true);
  EXPECT_TRUE(full_view.effective_exec);
  EXPECT_TRUE(full_view.has_pending_secret);
  EXPECT_EQ(full_view.effective_roots, (std::vector<std::string>{"all", "docs", "pics"}));
  EXPECT_FALSE(build_agent_token_view(*runtime, &p, full.record, false).effective_exec);
  EXPECT_FALSE(build_agent_token_view(*runtime, nullptr, full.record, true).has_effective_grant);
  const std::string json_text = agent_token_view_to_json(full_view).dump();
  EXPECT_TRUE(json_text.starts_with(R"({"id":"tok_full","velk_name":null,"previous_velk_name":null,)")) << json_text;
  EXPECT_EQ(json_text.find("token_hash"), std::string::npos);
  EXPECT_NE(json_text.find(R"("has_effective_grant":true,"has_pending_secret":true})"), std::string::npos);

  EXPECT_TRUE(has_exec_workspace(*runtime, full.record));
  EXPECT_FALSE(has_exec_workspace(*runtime, narrow.record));
  EXPECT_TRUE(has_usable_agent_token(*runtime));
  runtime->state.write()->store_counter = 5;
  EXPECT_EQ(token_store_fingerprint(*runtime), "5:3:2");
  runtime->state.write()->tokens.clear();
  EXPECT_FALSE(token_store_fingerprint(*runtime));
  EXPECT_FALSE(has_usable_agent_token(*runtime));
}

}  // namespace
}  // namespace qv
