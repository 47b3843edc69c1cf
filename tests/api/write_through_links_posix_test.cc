// Writes and folder creation through symbolic links, over HTTP: refused,
// and nothing is created or changed through the link.
#include <gtest/gtest.h>

#include "support/api_fixture.h"

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(ApiWriteThroughLinks, WritesAndFoldersThroughLinksTouchNothing) {
  test::ApiFixture api;
  test::TempDir outside;
  test::write_all(outside / "secret.txt", "secret");
  fs::create_directory_symlink(outside.path(), api.files() / "out");
  fs::create_symlink(outside / "secret.txt", api.files() / "secret-link");
  auto post = [&](const std::string& route, const json& body) {
    return test::http_request(api.port, "POST", route, test::bearer(api.agent_token), body.dump());
  };
  // A link inside the root is a link all the same.
  fs::create_directories(api.files() / "real");
  fs::create_directory_symlink(api.files() / "real", api.files() / "inner");
  struct Case {
    const char* route;
    const char* path;
    int status;  // out of the root: 400 "path escapes root"; a link inside: 403
  };
  for (const Case& c : {Case{"/agent/v1/write", "out/new.txt", 400}, Case{"/agent/v1/write", "out/secret.txt", 400},
                        Case{"/agent/v1/write", "secret-link", 400}, Case{"/agent/v1/write", "out/deeper/new.txt", 400},
                        Case{"/agent/v1/write", "inner/new.txt", 403}, Case{"/agent/v1/mkdir", "out/newdir", 400},
                        Case{"/agent/v1/mkdir", "inner/a/b", 403}}) {
    json body{{"root", "files"}, {"path", c.path}, {"content", "planted"}};
    auto r = post(c.route, body);
    EXPECT_EQ(r.status, c.status) << c.route << " " << c.path << ": " << r.body;
  }
  EXPECT_TRUE(fs::is_empty(api.files() / "real"));
  EXPECT_EQ(test::read_all(outside / "secret.txt"), "secret");
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside.path())) ++n;
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(fs::is_symlink(api.files() / "secret-link"));
}

}  // namespace
}  // namespace qv
