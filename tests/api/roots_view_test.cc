/*
 * Checks what roots_view tells an agent token: which roots it can search, read and write, which
 * need a working subfolder for commands, and whether it can run commands. The fixture installs a
 * policy of three roots with differing grants in a temporary runtime, and the ExecRuntime is built
 * on that same runtime. The tests then vary the policy, the token or the exec switch and compare
 * the JSON. Changes made through runtime->state.write() show up in the next roots_view call, so
 * the order of edits and calls within a test matters.
 */
#include "core/api/roots_view.h"

#include <gtest/gtest.h>

#include "core/exec/exec_runtime.h"
#include "core/base/secrets.h"
#include "platform/env.h"
#include "support/scoped_env.h"

using namespace qv::exec;

using namespace qv::access;

using namespace qv::stores;

namespace qv::api {
namespace {

namespace fs = std::filesystem;

// Scopes are positional: search, read, write, exec. Leaving roots empty means no narrowing; a set
// of folder keys limits the token to them.
AgentTokenRecord make_token(std::string id, AgentTokenScopes scopes,
                            std::optional<std::set<std::string>> roots = {}) {
  AgentTokenRecord t;
  t.id = std::move(id);
  t.scopes = scopes;
  t.roots = std::move(roots);
  return t;
}

// Members are destroyed in reverse order, so exec and runtime are gone before tmp removes the
// folders they were opened on.
class RootsView : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = tmp / "tree";
    for (const fs::path& d : {tree / "docs" / "project", tree / "pics"}) fs::create_directories(d);
    fs::create_directories(tmp / "data");
    ProtectedLists lists;
    lists.read = lists.write = {tmp / "data"};
    runtime = open_access_runtime_with(RunProfile{ProfileKind::production, tmp / "data"}, lists).runtime;
    AccessPolicy p;
    p.mode = FolderScope::folders;
    p.roots = {{"docs", tree / "docs"}, {"pics", tree / "pics"}, {"whole", tmp.path().root_path()}};
    // The grant flags are search, read, write: pics gets no write and whole gets search alone.
    p.folder_grants = std::map<std::string, FolderGrant>{
        {"docs", {true, true, true}}, {"pics", {true, true, false}}, {"whole", {true, false, false}}};
    p.search = p.read = p.write = AccessMode::folders;
    runtime->state.write()->policy = p;
    exec = std::make_unique<ExecRuntime>(ExecRuntimeOptions{tmp / "data" / "exec-tmp", runtime});
  }

  test::TempDir tmp;
  fs::path tree;
  std::shared_ptr<AccessRuntime> runtime;
  std::unique_ptr<ExecRuntime> exec;
};

TEST_F(RootsView, ListsPerOperation) {
  // The grant for "whole" stays in folder_grants, yet the view lists only docs and pics: a grant
  // without its root adds nothing.
  runtime->state.write()->policy->roots.erase("whole");
  const AgentTokenRecord full = make_token("t", {true, true, true, true});
  const nlohmann::json view = roots_view(*runtime, full, exec.get());
  EXPECT_EQ(view.dump(),
            R"({"exec":true,"exec_cwd_required_roots":[],"logs":true,"network_roots":[],)"
            R"("roots":{"read":["docs","pics"],"search":["docs","pics"],"write":["docs"]},"version":"1"})");
  // Without an exec runtime, or with command execution off, no commands.
  EXPECT_EQ(roots_view(*runtime, full, nullptr)["exec"], false);
  exec->set_enabled(false);
  EXPECT_EQ(roots_view(*runtime, full, exec.get())["exec"], false);
}

TEST_F(RootsView, AWholeDriveNeedsAWorkingSubfolder) {
  if (platform::running_under_wine())
    GTEST_SKIP() << "Wine's drive roots do not resolve to their own canonical long form";
  const nlohmann::json view = roots_view(*runtime, make_token("t", {true, true, true, true}), exec.get());
  EXPECT_EQ(view["exec_cwd_required_roots"], nlohmann::json::array({"whole"}));
  EXPECT_EQ(view["roots"]["search"], nlohmann::json::array({"docs", "pics", "whole"}));
}

TEST_F(RootsView, TokenScopesAndFolderKeysNarrowTheLists) {
  // The exec scope is set here, but without the write scope the view still reports exec as false.
  const nlohmann::json no_write = roots_view(*runtime, make_token("t", {true, true, false, true}), exec.get());
  EXPECT_EQ(no_write["roots"]["write"], nlohmann::json::array());
  EXPECT_EQ(no_write["exec"], false);

  // A key below a root is listed as itself, "docs/project" rather than "docs", and the roots it
  // does not cover drop out.
  const nlohmann::json narrowed =
      roots_view(*runtime, make_token("t", {true, true, true, false}, std::set<std::string>{"docs/project"}),
                 exec.get());
  EXPECT_EQ(narrowed["roots"]["read"], nlohmann::json::array({"docs/project"}));
  EXPECT_EQ(narrowed["roots"]["write"], nlohmann::json::array({"docs/project"}));
  EXPECT_EQ(narrowed["exec_cwd_required_roots"], nlohmann::json::array());
  EXPECT_EQ(narrowed["exec"], false);  // no exec scope

  // With no policy at all, even a token with all four scopes gets empty lists and no commands.
  runtime->state.write()->policy.reset();
  const nlohmann::json nothing = roots_view(*runtime, make_token("t", {true, true, true, true}), exec.get());
  EXPECT_EQ(nothing["roots"].dump(), R"({"read":[],"search":[],"write":[]})");
  EXPECT_EQ(nothing["exec"], false);
}

}  // namespace
}  // namespace qv::api
