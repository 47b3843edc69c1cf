// The file API's write and mkdir refuse what runs later as the user, on
// both surfaces, with the home folder under a root.
#include <gtest/gtest.h>

#include "core/access/access_runtime.h"
#include "core/files/components.h"
#include "support/api_fixture.h"

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Member order matters: home and the environment overrides come before api, so they are in place
// when the server opens, and they outlive it on the way down.
class RunsLaterHttp : public ::testing::Test {
 protected:
  RunsLaterHttp() {
    // The home folder is the root "home" (and lies below no other root).
    auto st = api.runtime->state.write();
    // The policy is dereferenced, so the fixture must have set one already. The write guard ends
    // with the constructor, before a test sends its first request.
    st->policy->roots["home"] = home.path();
  }

  // Returns the answer unchecked, because callers expect 403 for some paths and 200 for others.
  test::HttpAnswer post(const std::string& route, const json& body, const std::string& token) {
    return test::http_request(api.port, "POST", route, test::bearer(token), body.dump());
  }
  test::HttpAnswer agent(const std::string& what, const std::string& path) {
    json body{{"root", "home"}, {"path", path}};
    if (what == "write") body["content"] = "echo planted\n";
    return post("/agent/v1/" + what, body, api.agent_token);
  }
  // Sends the same body as agent() but to the /api/ routes with the legacy token: legacy("mkdir",
  // "bin") posts root "home" and path "bin" to /api/mkdir.
  test::HttpAnswer legacy(const std::string& what, const std::string& path) {
    json body{{"root", "home"}, {"path", path}};
    if (what == "write") body["content"] = "echo planted\n";
    return post("/api/" + what, body, api.legacy_token);
  }

  test::TempDir home;
  test::ScopedEnv home_env{"HOME", files::path_text(home.path())};
  // The rows spell out the XDG defaults, .config and .local/share below HOME. A value inherited
  // from the tester's environment could move those folders away from the paths tested.
  test::ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  test::ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
  test::ApiFixture api;  // opened with the environment above
};

struct Row {
  const char* what;  // "write" or "mkdir"
  const char* path;  // below the home folder
  // Matched as a part of the answer's message, not as the whole text.
  const char* reason;
};

TEST_F(RunsLaterHttp, RefusesWhatRunsLaterWithItsReason) {
  // Some rows thus have an existing parent folder, while others, such as .local/bin/git, do not;
  // both kinds must be refused.
  fs::create_directories(home / ".local/lib/python3.11/site-packages");
  fs::create_directories(home / ".config");
  const Row rows[] = {
      {"write", ".bash_aliases", "shell start-up files"},
      {"write", ".bashrc", "shell start-up files"},
      {"write", ".zlogout", "shell start-up files"},
      {"mkdir", ".config/autostart", "autostart entries of the desktop session"},
      {"write", ".config/autostart/evil.desktop", "autostart entries of the desktop session"},
      {"write", ".local/lib/python3.11/site-packages/evil.pth", "Python's user site-packages"},
      {"write", ".local/lib/python3.11/site-packages/usercustomize.py", "Python's user site-packages"},
      {"mkdir", ".local/share/systemd/user", "the user's systemd and D-Bus services"},
      {"write", ".local/share/dbus-1/services/org.evil.service", "the user's systemd and D-Bus services"},
      {"write", ".local/share/applications/evil.desktop", "application launchers and file-type handlers"},
      {"write", ".config/mimeapps.list", "application launchers and file-type handlers"},
      {"mkdir", "bin", "programs on the user's PATH"},
      {"write", ".local/bin/git", "programs on the user's PATH"},
      {"write", ".xsession", "the desktop session"},
      {"write", ".xinitrc", "the desktop session"},
      {"write", ".vimrc", "editor configuration"},
      {"write", ".gitconfig", "git configuration"},
      {"write", ".config/git/config", "git configuration"},
      {"write", ".config/direnv/direnvrc", "direnv configuration"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + " " + row.path);
    // The 19 rows give 38 requests. Both surfaces run before the existence check below, so a file
    // or folder left by either one is caught.
    for (bool on_legacy : {false, true}) {
      const auto r = on_legacy ? legacy(row.what, row.path) : agent(row.what, row.path);
      EXPECT_EQ(r.status, 403) << r.body;
      const json body = json::parse(r.body, nullptr, false);
      EXPECT_EQ(body.value("error", ""), "file access denied");
      // The "error" text is the same for each refusal; the reason that tells the rows apart is
      // only in "message".
      EXPECT_NE(body.value("message", "").find(row.reason), std::string::npos) << r.body;
      EXPECT_NE(body.value("message", "").find("run later as the user"), std::string::npos) << r.body;
    }
    EXPECT_FALSE(fs::exists(home / row.path));
  }
  // The audit keeps the fixed error text.
  EXPECT_EQ(api.audit_lines().back().value("error", ""), "file access denied");
  // Beside them, ordinary files and the folders that hold entries.
  for (const char* ok : {"notes.txt", ".config/app/settings.json", "work/.bashrc", ".local/lib/other.txt"}) {
    // The place decides, not the name alone: .bashrc is refused directly in the home folder but
    // accepted in work/. The folder work does not exist yet, so this also covers a write whose
    // parent is missing.
    EXPECT_EQ(agent("write", ok).status, 200) << ok;
  }
  // .config was created at the start, so mkdir on an existing folder must answer 200 as well.
  // Likewise bin is refused in the home folder and accepted in work/.
  for (const char* ok : {".config", ".local/share", "work/bin"}) EXPECT_EQ(agent("mkdir", ok).status, 200) << ok;
}

}  // namespace
}  // namespace qv
