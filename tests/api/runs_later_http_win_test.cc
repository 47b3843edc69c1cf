// Windows: the file API refuses the Startup folder, PowerShell profiles and
// git's files with the user's profile folder as a root.
#include <gtest/gtest.h>

#include "core/access/access_runtime.h"
#include "core/files/components.h"
#include "platform/env.h"
#include "support/api_fixture.h"

namespace qv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The roots are the real folders of the user running the test, not temporary ones, so the table
// holds only requests that must be refused.
TEST(RunsLaterHttpWindows, RefusesStartupProfilesAndGitFiles) {
  test::ApiFixture api;
  const auto profile = platform::profile_dir();
  const auto roaming = platform::known_folder(platform::KnownFolder::app_data_roaming);
  const auto documents = platform::known_folder(platform::KnownFolder::documents);
  // The three lookups can come back empty; stopping here keeps the dereferences below valid.
  ASSERT_TRUE(profile && roaming && documents);
  {
    // The guard lives in its own block, so it is released before the first request goes out.
    auto st = api.runtime->state.write();
    st->policy->roots["profile"] = *profile;
    st->policy->roots["roaming"] = *roaming;
    st->policy->roots["documents"] = *documents;
  }
  struct Row {
    const char* root;
    const char* what;
    const char* path;
    const char* reason;
  };
  // The second row is the Startup path in lower case, so matching must ignore case. The mkdir of
  // PowerShell shows that creating the profile folder itself is refused, not just files in it.
  const Row rows[] = {
      {"roaming", "write", "Microsoft/Windows/Start Menu/Programs/Startup/evil.bat", "the Startup folder"},
      {"roaming", "mkdir", "microsoft/windows/start menu/programs/startup/x", "the Startup folder"},
      {"documents", "write", "WindowsPowerShell/Microsoft.PowerShell_profile.ps1", "PowerShell profiles"},
      {"documents", "mkdir", "PowerShell", "PowerShell profiles"},
      {"profile", "write", ".gitconfig", "git configuration"},
      {"profile", "write", ".config/git/config", "git configuration"},
      {"profile", "write", ".bashrc", "shell start-up files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.root) + " " + row.path);
    json body{{"root", row.root}, {"path", row.path}};
    // The string_view makes this a comparison of text; two const char* would compare addresses.
    // mkdir requests carry no content.
    if (std::string_view(row.what) == "write") body["content"] = "rem\r\n";
    const auto r = test::http_request(api.port, "POST", std::string("/agent/v1/") + row.what,
                                      test::bearer(api.agent_token), body.dump());
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_NE(json::parse(r.body, nullptr, false).value("message", "").find(row.reason), std::string::npos) << r.body;
  }
  // Only this made-up name is checked on disk. A .gitconfig or a PowerShell profile may already
  // belong to the user, so finding one would prove nothing.
  EXPECT_FALSE(fs::exists(*roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup" / "evil.bat"));
}

}  // namespace
}  // namespace qv
