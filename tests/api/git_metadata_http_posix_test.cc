// The real git, run by the test outside any sandbox, after the file API
// refused to plant git metadata: the planted command never runs.
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/api_fixture.h"

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class GitMetadataRealGit : public ::testing::Test {
 protected:
  test::HttpAnswer request(const std::string& what, const std::string& path, const std::string& content = "") {
    json body{{"root", "files"}, {"path", path}};
    if (what == "write") body["content"] = content;
    return test::http_request(api.port, "POST", "/agent/v1/" + what, test::bearer(api.agent_token), body.dump());
  }
  // The user's git in `dir`, with a configuration of its own only.
  int git(const fs::path& dir, const std::string& args) {
    const std::string cmd = "cd '" + dir.string() + "' && HOME='" + user_home.path().string() +
                            "' GIT_CONFIG_NOSYSTEM=1 git " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  }
  // A configuration whose fsmonitor command leaves `marker` behind.
  static std::string planted(const fs::path& marker) {
    return "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = touch " + marker.string() + "\n";
  }

  test::TempDir user_home;  // also holds the markers: outside the root
  test::ApiFixture api;
};

TEST_F(GitMetadataRealGit, RefusedConfigAndPointerFolderRunNothing) {
  const fs::path repo = api.files() / "repo";
  ASSERT_EQ(git(api.files(), "init -q repo"), 0);
  const fs::path marker = user_home / "ran-from-config";
  auto r = request("write", "repo/.git/config", planted(marker));
  EXPECT_EQ(r.status, 403) << r.body;
  git(repo, "status");
  EXPECT_FALSE(fs::exists(marker));
  // The same configuration put there by hand does run: the check above
  // would have seen it.
  test::write_all(repo / ".git" / "config", planted(marker));
  git(repo, "status");
  EXPECT_TRUE(fs::exists(marker));

  // A work tree whose pointer names a folder beside it that does not
  // exist: the file API fills it up to the entry that would make it a
  // repository, which it refuses; git finds no repository.
  fs::create_directories(api.files() / "wt");
  test::write_all(api.files() / "wt" / ".git", "gitdir: ../gd\n");
  const fs::path marker2 = user_home / "ran-from-pointer";
  EXPECT_EQ(request("mkdir", "gd").status, 200);
  EXPECT_EQ(request("write", "gd/HEAD", "ref: refs/heads/main\n").status, 200);
  EXPECT_EQ(request("mkdir", "gd/objects").status, 200);
  EXPECT_EQ(request("write", "gd/config", planted(marker2)).status, 200);
  r = request("mkdir", "gd/refs");
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_NE(git(api.files() / "wt", "status"), 0);
  EXPECT_FALSE(fs::exists(marker2));
  fs::create_directory(api.files() / "gd" / "refs");  // what the refusal kept out
  git(api.files() / "wt", "status");
  EXPECT_TRUE(fs::exists(marker2));
}

TEST_F(GitMetadataRealGit, ALinkNamedGitInAnAncestorGuardsItsTarget) {
  fs::create_directories(api.files() / "wt" / "store");
  fs::create_directory_symlink("store", api.files() / "wt" / ".git");
  const auto r = request("write", "wt/store/config", "[core]\n");
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_NE(json::parse(r.body).value("message", "").find("the folder a .git pointer names"), std::string::npos);
  EXPECT_FALSE(fs::exists(api.files() / "wt" / "store" / "config"));
}

}  // namespace
}  // namespace qv
