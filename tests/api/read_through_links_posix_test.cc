// Reads and listings through links below an authorized root, over HTTP:
// links are not listed and not followed (Linux: symbolic links stand for
// reparse points).
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/api_fixture.h"

namespace qv::api {
namespace {

namespace fs = std::filesystem;

TEST(ApiReadThroughLinks, LinksAreNotListedAndNotFollowed) {
  test::ApiFixture api;
  test::TempDir outside;
  test::write_all(outside / "secret.txt", "top secret");
  test::write_all(api.files() / "plain.txt", "ok");
  fs::create_symlink(outside / "secret.txt", api.files() / "file-link");
  fs::create_directory_symlink(outside.path(), api.files() / "dir-link");

  auto list = nlohmann::json::parse(api.get("/agent/v1/list?root=files", api.agent_token).body);
  ASSERT_EQ(list["entries"].size(), 1u);
  EXPECT_EQ(list["entries"][0]["name"], "plain.txt");

  for (const char* target :
       {"/agent/v1/read?root=files&path=file-link", "/agent/v1/read?root=files&path=dir-link/secret.txt",
        "/agent/v1/list?root=files&path=dir-link"}) {
    // Refused by the guard (the canonical target leaves the root, or a
    // link is on the way) or by the handle layer; never followed.
    auto a = api.get(target, api.agent_token);
    if (a.status == 403)
      EXPECT_EQ(a.body, R"({"error":"file access denied"})") << target;
    else
      EXPECT_EQ(a.body, R"({"error":"path escapes root"})") << target;
    EXPECT_TRUE(a.status == 403 || a.status == 400) << target;
    EXPECT_EQ(a.body.find("top secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::api
