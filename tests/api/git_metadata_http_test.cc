// The file API never writes git metadata: inside a .git folder, a .git
// entry itself, the folder a .git pointer names, a repository's own folder
// or the entry that would make one; on both surfaces.
#include <gtest/gtest.h>

#include "core/files/components.h"
#include "support/api_fixture.h"

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class GitMetadataHttp : public ::testing::Test {
 protected:
  test::HttpAnswer request(bool legacy, const std::string& what, const std::string& path) {
    json body{{"root", "files"}, {"path", path}};
    if (what == "write") body["content"] = "[core]\n\tfsmonitor = touch planted\n";
    return test::http_request(api.port, "POST", (legacy ? "/api/" : "/agent/v1/") + what,
                              test::bearer(legacy ? api.legacy_token : api.agent_token), body.dump());
  }
  fs::path at(const std::string& rel) const { return api.files() / fs::path(rel).make_preferred(); }
  void file(const std::string& rel, const std::string& text) {
    fs::create_directories(at(rel).parent_path());
    test::write_all(at(rel), text);
  }

  test::ApiFixture api;
};

TEST_F(GitMetadataHttp, RefusesEveryClassOfGitMetadata) {
  const std::string files = files::path_text(api.files());
  fs::create_directories(at("repo/.git/hooks"));
  fs::create_directories(at("repo/src/deep/sub/.git"));
  // Work trees whose pointers name folders nobody made yet: inside the
  // work tree (relative and absolute) and beside it.
  file("wt/.git", "gitdir: ../gd\n");
  file("wt2/.git", "gitdir: .hidden/gd\n");
  file("wt3/.git", "gitdir: " + files + "/wt3/store/gd\n");
  // A bare repository, and a folder one entry short of being one.
  file("bare.git/HEAD", "ref: refs/heads/main\n");
  fs::create_directories(at("bare.git/objects"));
  fs::create_directories(at("bare.git/refs"));
  file("half/HEAD", "ref: refs/heads/main\n");
  fs::create_directories(at("half/objects"));
  file("linked/HEAD", "ref: refs/heads/main\n");
  file("gd/HEAD", "ref: refs/heads/main\n");
  fs::create_directories(at("gd/objects"));

  struct Row {
    const char* what;
    const char* path;
    const char* reason;
  };
  const Row rows[] = {
      {"write", "repo/.git/config", "inside a .git folder"},
      {"write", "repo/.git/hooks/pre-commit", "inside a .git folder"},
      {"write", "repo/.GIT/config", "inside a .git folder"},
      {"write", "repo/src/deep/sub/.git/config", "inside a .git folder"},
      {"mkdir", "repo/.git/hooks/x", "inside a .git folder"},
      {"write", "repo/.git", "a .git entry"},
      {"write", "plain/.git", "a .git entry"},
      {"mkdir", "plain2/.git", "a .git entry"},
      {"write", "wt/.git", "a .git entry"},
      {"mkdir", "wt2/.hidden/gd", "the folder a .git pointer names"},
      {"write", "wt2/.hidden/gd/config", "the folder a .git pointer names"},
      {"write", "wt3/store/gd/HEAD", "the folder a .git pointer names"},
      // Beside the work tree, the pointer's folder can be filled up to
      // the entry that would make git take it as a repository.
      {"mkdir", "gd/refs", "a repository's own folder"},
      {"write", "bare.git/config", "a repository's own folder"},
      {"write", "bare.git/hooks/post-update", "a repository's own folder"},
      {"mkdir", "half/refs", "a repository's own folder"},
      {"write", "half/refs/heads/main", "a repository's own folder"},
      {"write", "linked/commondir", "a repository's own folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + " " + row.path);
    for (bool legacy : {false, true}) {
      const auto r = request(legacy, row.what, row.path);
      EXPECT_EQ(r.status, 403) << r.body;
      const json body = json::parse(r.body, nullptr, false);
      EXPECT_EQ(body.value("error", ""), "file access denied");
      const std::string message = body.value("message", "");
      EXPECT_NE(message.find(row.reason), std::string::npos) << r.body;
      EXPECT_NE(message.find("written only by git"), std::string::npos) << r.body;
    }
  }
  EXPECT_FALSE(fs::exists(at("repo/.git/config")));
  EXPECT_FALSE(fs::exists(at("wt2/.hidden")));
  EXPECT_FALSE(fs::exists(at("gd/refs")));
  EXPECT_FALSE(fs::exists(at("half/refs")));
  EXPECT_EQ(test::read_all(at("wt/.git")), "gitdir: ../gd\n");

  // A work tree's own files, look-alike names and a folder that only holds
  // some of a repository's names stay writable.
  for (const char* ok : {"repo/src/main.c", "repo/.gitignore", "repo/.github/workflows/ci.yml", "wt/README",
                         "half/notes.txt", "other/HEAD", "other2/objects/x", "project/refs/a.md"})
    EXPECT_EQ(request(false, "write", ok).status, 200) << ok;
  EXPECT_EQ(request(false, "mkdir", "wt/src").status, 200);
}

}  // namespace
}  // namespace qv
